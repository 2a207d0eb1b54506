/* Preloaded into a real host the tests run (LD_PRELOAD): when the host dies by a fault signal,
   it writes where, so a test can tell a crash inside the plug-in from one of the host's own.

   To the file named by QV_CRASH_FILE (standard error when unset) it appends
     QV-CRASH <signal> <thread id> <thread name>
     QV-FRAME <n> <module path>\t<symbol or ?>+0x<offset>      (the faulting thread, innermost first)
   and, when QV_CRASH_GDB names gdb, every thread's stack as gdb prints it after attaching from a
   child process (bounded at 60 s). Then the signal takes its default course, so the host's exit
   status is the one it would have had.

   Only calls that may run inside a signal handler are made after the fault, except backtrace()
   and dladdr(), which the constructor calls once beforehand so that nothing is loaded or
   allocated then. gdb runs first, from a process cloned without the C library's fork handlers
   (which take the allocator's locks: a host aborting inside free() holds one). Whatever still
   hangs (an unwinder waiting on a lock the dying thread holds) is cut short by an alarm that
   ends the host with the signal it died by: a report may come without frames, never a hang. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static const int kSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
static char reportPath[1024];
static char gdbPath[512];
static volatile sig_atomic_t reporting = 0;
static volatile sig_atomic_t faultSignal = 0;

/** The alarm's handler: the report took too long; the host ends by the signal it died by. */
static void onStuck (int alarmSignal)
{
    (void) alarmSignal;
    const int sig = faultSignal;
    signal (sig, SIG_DFL);
    sigset_t unblock;
    sigemptyset (&unblock);
    sigaddset (&unblock, sig);
    pthread_sigmask (SIG_UNBLOCK, &unblock, NULL);
    raise (sig);
    _exit (128 + sig);
}

static void put (int fd, const char* text)
{
    size_t left = strlen (text);
    while (left > 0)
    {
        const ssize_t n = write (fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= (size_t) n;
    }
}

static void putNumber (int fd, uintptr_t value, int base)
{
    char digits[32];
    int i = (int) sizeof (digits) - 1;
    digits[i] = '\0';
    do
    {
        const unsigned d = (unsigned) (value % (uintptr_t) base);
        digits[--i] = (char) (d < 10 ? '0' + d : 'a' + d - 10);
        value /= (uintptr_t) base;
    } while (value != 0 && i > 0);
    put (fd, digits + i);
}

static void runGdb (int fd)
{
    const pid_t target = getpid();
    char pidText[24];
    {
        char digits[24];
        int i = (int) sizeof (digits) - 1;
        digits[i] = '\0';
        uintptr_t v = (uintptr_t) target;
        do { digits[--i] = (char) ('0' + v % 10); v /= 10; } while (v != 0 && i > 0);
        memcpy (pidText, digits + i, sizeof (digits) - (size_t) i);
    }
    // A plain clone: fork() would run the C library's fork handlers, which take the allocator's
    // locks (held by a host that aborted inside free()).
    const pid_t child = (pid_t) syscall (SYS_clone, (unsigned long) SIGCHLD, NULL, NULL, NULL, NULL);
    if (child < 0)
        return;
    if (child == 0)
    {
        dup2 (fd, STDOUT_FILENO);
        dup2 (fd, STDERR_FILENO);
        char* const argv[] = { gdbPath, (char*) "-p", pidText, (char*) "-batch", (char*) "-nx",
                               (char*) "-ex", (char*) "set pagination off",
                               (char*) "-ex", (char*) "thread apply all bt 60", NULL };
        // A plain environment: no preloaded reporter, none of the host's library paths.
        char* const envp[] = { (char*) "LC_ALL=C", NULL };
        execve (gdbPath, argv, envp);
        _exit (127);
    }
    prctl (PR_SET_PTRACER, (unsigned long) child, 0, 0, 0);
    put (fd, "QV-GDB all threads\n");
    for (int waited = 0; waited < 600; ++waited)
    {
        int status = 0;
        if (waitpid (child, &status, WNOHANG) == child)
            return;
        const struct timespec tenth = { 0, 100000000 };
        nanosleep (&tenth, NULL);
    }
    kill (child, SIGKILL);
    waitpid (child, NULL, 0);
    put (fd, "QV-GDB did not finish in 60 s\n");
}

static void onFault (int sig, siginfo_t* info, void* context)
{
    (void) info;
    (void) context;
    if (! reporting)
    {
        reporting = 1;
        int fd = reportPath[0] != '\0' ? open (reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
        const int out = fd >= 0 ? fd : STDERR_FILENO;

        char name[32] = "?";
        prctl (PR_GET_NAME, (unsigned long) name, 0, 0, 0);
        put (out, "QV-CRASH ");
        putNumber (out, (uintptr_t) sig, 10);
        put (out, " ");
        putNumber (out, (uintptr_t) syscall (SYS_gettid), 10);
        put (out, " ");
        put (out, name);
        put (out, "\n");

        faultSignal = sig;
        struct sigaction stuck;
        memset (&stuck, 0, sizeof (stuck));
        stuck.sa_handler = onStuck;
        sigemptyset (&stuck.sa_mask);
        sigaction (SIGALRM, &stuck, NULL);
        if (gdbPath[0] != '\0')
        {
            alarm (75);
            runGdb (out);
        }
        alarm (10);

        void* frames[64];
        const int count = backtrace (frames, 64);
        for (int i = 0; i < count; ++i)
        {
            Dl_info where;
            memset (&where, 0, sizeof (where));
            const int found = dladdr (frames[i], &where);
            put (out, "QV-FRAME ");
            putNumber (out, (uintptr_t) i, 10);
            put (out, " ");
            put (out, found && where.dli_fname != NULL ? where.dli_fname : "?");
            put (out, "\t");
            const uintptr_t base = (uintptr_t) (found && where.dli_sname != NULL ? where.dli_saddr : where.dli_fbase);
            put (out, found && where.dli_sname != NULL ? where.dli_sname : "?");
            put (out, "+0x");
            putNumber (out, (uintptr_t) frames[i] - base, 16);
            put (out, "\n");
        }
        if (fd >= 0)
            close (fd);
    }
    signal (sig, SIG_DFL);
    raise (sig);
}

__attribute__ ((constructor)) static void installCrashFrames (void)
{
    const char* path = getenv ("QV_CRASH_FILE");
    if (path != NULL && strlen (path) < sizeof (reportPath))
        strcpy (reportPath, path);
    const char* gdb = getenv ("QV_CRASH_GDB");
    if (gdb != NULL && strlen (gdb) < sizeof (gdbPath) && access (gdb, X_OK) == 0)
        strcpy (gdbPath, gdb);

    // The unwinder and the symbol lookup load what they need now, not inside the handler.
    void* frames[4];
    Dl_info where;
    if (backtrace (frames, 4) > 0)
        dladdr (frames[0], &where);

    struct sigaction action;
    memset (&action, 0, sizeof (action));
    action.sa_sigaction = onFault;
    action.sa_flags = SA_SIGINFO | SA_RESETHAND;
    sigemptyset (&action.sa_mask);
    for (size_t i = 0; i < sizeof (kSignals) / sizeof (kSignals[0]); ++i)
        sigaction (kSignals[i], &action, NULL);
}
