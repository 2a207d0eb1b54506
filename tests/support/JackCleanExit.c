/* Preloaded into a JACK client that has no signal handling of its own (jack_iodelay): on SIGTERM
   or SIGINT it leaves the server as a client should, deactivated and closed, and then exits.
   A client that simply dies is a fault to a synchronous server: jackd 1.9.21 run with --sync
   waits 20 s for the dead client's deactivation ("ClientKill ... cannot be removed from the
   graph"), runs no cycle meanwhile, and may leave its driver stopped, so that the next client
   cannot connect. The handler only posts a semaphore (async-signal-safe); a thread started
   with the first client closes it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>
#include <signal.h>
#include <stdarg.h>
#include <stddef.h>
#include <unistd.h>

typedef void* (*OpenFn) (const char*, int, int*, ...);
typedef int (*ClientFn) (void*);

enum { kServerNameOption = 0x04 };   /* JackServerName in jack/types.h */

static void* volatile openClient = NULL;
static sem_t leave;

static void onSignal (int signal)
{
    (void) signal;
    sem_post (&leave);
}

static void* closer (void* unused)
{
    (void) unused;
    while (sem_wait (&leave) != 0) {}
    void* client = openClient;
    if (client != NULL)
    {
        ClientFn deactivate = (ClientFn) dlsym (RTLD_NEXT, "jack_deactivate");
        ClientFn close = (ClientFn) dlsym (RTLD_NEXT, "jack_client_close");
        if (deactivate != NULL)
            deactivate (client);
        if (close != NULL)
            close (client);
    }
    _exit (0);
    return NULL;
}

void* jack_client_open (const char* name, int options, int* status, ...)
{
    OpenFn open = (OpenFn) dlsym (RTLD_NEXT, "jack_client_open");
    if (open == NULL)
        return NULL;
    void* client;
    if ((options & kServerNameOption) != 0)
    {
        va_list more;
        va_start (more, status);
        const char* server = va_arg (more, const char*);
        va_end (more);
        client = open (name, options, status, server);
    }
    else
    {
        client = open (name, options, status);
    }
    if (client != NULL && openClient == NULL)
    {
        openClient = client;
        sem_init (&leave, 0, 0);
        pthread_t thread;
        if (pthread_create (&thread, NULL, closer, NULL) == 0)
        {
            pthread_detach (thread);
            struct sigaction action = { 0 };
            action.sa_handler = onSignal;
            sigemptyset (&action.sa_mask);
            sigaction (SIGTERM, &action, NULL);
            sigaction (SIGINT, &action, NULL);
        }
    }
    return client;
}
