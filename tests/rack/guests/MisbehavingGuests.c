/* Guests that misbehave on purpose, for the rack's fault tests. One LV2 binary, several
   plug-ins (and the calibration tests' equaliser of BandEq.c), each stereo in / stereo out:

   pass        exact pass-through times its "gain" control (default 1: bit-exact), so a test
               can tell a rendered block from a dry one and spot a block that mixes two inputs
   crash1      segfaults in its first run()
   crash100    passes 100 blocks through, then segfaults in run()
   crashinit   segfaults in instantiate()
   hanginit    never returns from instantiate() (a guest stuck while it is being loaded)
   hang        passes 20 blocks through, then never returns from run()
   crashthread passes through; a thread it starts at instantiate() segfaults 50 ms later,
               at the first moment no thread of the rack host is inside a guest (a crash no
               block or command of the host is inside, however slowly a busy machine lets
               the load finish)
   slow        passes through, taking 3.8 ms over every block (always late for a 2 ms budget)
   hangset     passes through until its "hang" control goes above 0.5; the next run() never
               returns (a parameter set that reaches a stuck guest)
   monogain    one channel in, one out: exact pass-through times its "gain" control (a mono
               guest on a stereo chair must run once per channel)
   forkrun     pass-through times "gain"; its 50th run() forks, and both copies go on (two
               processes rendering into one page)
   forkinit    passes through; instantiate() forks a helper that sleeps for ever
   closefds    passes through; instantiate() closes every descriptor above standard error
   selfstop    passes through; a thread it starts at instantiate() stops the whole process
               (SIGSTOP) 300 ms later
   ignorehang  ignores SIGHUP, SIGTERM, SIGINT and SIGALRM, then never returns from
               instantiate()
   hangcleanup passes through; never returns from cleanup() once it has run a block
   slowinit    passes through; instantiate() honestly takes 6 s
   delay       delays both channels by its "delay" control (whole samples, 0..16384) and
               reports exactly that as its latency: a guest whose latency a knob moves
   nan         passes through until its "poison" control goes above 0.5; then it writes NaN
               into the left channel and +Inf and -Inf by turns into the right
   hold        pass-through times "gain"; a run() that finds the file QUORVEN_TEST_HOLD_GATE
               names claims it (renames it to "<gate>.held") and stays inside while that file
               exists, at most 10 s (then it leaves "<gate>.timedout"): a test holds one block
               as long as it likes, sees that it is still inside, and lets it go

   The hangs sleep rather than spin: the rack host renders at real-time priority, and a
   spinning hang would take a whole core from everyone else on the machine. */

#define _GNU_SOURCE
#include <lv2/core/lv2.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define URI_BASE "urn:quorven:test:"

enum { portInL, portInR, portOutL, portOutR, portControl, portCount };

typedef enum { kindPass, kindCrash1, kindCrash100, kindCrashInit, kindHangInit, kindHang, kindHangSet, kindSlow, kindCrashThread,
               kindMonoGain, kindForkRun, kindForkInit, kindCloseFds, kindSelfStop, kindIgnoreHang, kindHangCleanup,
               kindSlowInit, kindDelay, kindNan, kindHold } Kind;

enum { kDelayRing = 16384, kDelayMax = 16384 };

typedef struct
{
    Kind kind;
    const float* in[2];
    float* out[2];
    const float* control;
    float* latency;            /* the delay guest's latency output */
    float* ring[2];            /* the delay guest's lines, kDelayRing + 1 samples each */
    int write;
    long blocks;
} Guest;

static Kind kindOf (const LV2_Descriptor* d);

static void crashNow (void)
{
    /* A write through a null pointer the compiler cannot see coming. */
    volatile int* volatile nowhere = NULL;
    *nowhere = 1;
    raise (SIGSEGV);
}

static void hangForever (void)
{
    for (;;)
        sleep (1);
}

/* True when no thread of this rack host is inside a guest: every chair page the process has
   mapped ("/dev/shm/quorven.rack.*", starting with the chair magic 'QVRK') has a zero busy
   word, the 32-bit word at byte 76 of the page (the layout is fixed and checked where the
   pages are declared). */
static int nobodyInAGuest (void)
{
    FILE* maps = fopen ("/proc/self/maps", "r");
    if (maps == NULL)
        return 1;
    char line[1024];
    int idle = 1;
    while (idle && fgets (line, sizeof line, maps) != NULL)
    {
        if (strstr (line, "/dev/shm/quorven.rack.") == NULL)
            continue;
        const uint32_t* words = (const uint32_t*) (uintptr_t) strtoull (line, NULL, 16);
        if (__atomic_load_n (&words[0], __ATOMIC_ACQUIRE) == 0x5156524Bu
            && __atomic_load_n (&words[76 / 4], __ATOMIC_ACQUIRE) != 0)
            idle = 0;
    }
    fclose (maps);
    return idle;
}

static void* crashSoon (void* unused)
{
    (void) unused;
    usleep (50000);
    while (! nobodyInAGuest())
        usleep (1000);
    crashNow();
    return NULL;
}

static void* stopSoon (void* unused)
{
    (void) unused;
    usleep (300000);
    kill (getpid(), SIGSTOP);
    return NULL;
}

/* Closes every descriptor above standard error, as a careless guest that "cleans up" before
   starting a tool of its own would. */
static void closeEveryDescriptor (void)
{
    long most = sysconf (_SC_OPEN_MAX);
    if (most < 0 || most > 65536)
        most = 65536;
    for (long fd = 3; fd < most; ++fd)
        close ((int) fd);
}

static void startThread (void* (*body) (void*))
{
    pthread_t thread;
    if (pthread_create (&thread, NULL, body, NULL) == 0)
        pthread_detach (thread);
}

static LV2_Handle instantiate (const LV2_Descriptor* d, double rate, const char* bundle, const LV2_Feature* const* features)
{
    (void) rate; (void) bundle; (void) features;
    switch (kindOf (d))
    {
        case kindCrashInit:   crashNow(); break;
        case kindHangInit:    hangForever(); break;
        case kindCrashThread: startThread (crashSoon); break;
        case kindSelfStop:    startThread (stopSoon); break;
        case kindCloseFds:    closeEveryDescriptor(); break;
        case kindSlowInit:    usleep (6000000); break;
        case kindForkInit:
            if (fork() == 0)
                hangForever();   /* a helper of its own, never back in the host's code */
            break;
        case kindIgnoreHang:
            signal (SIGHUP, SIG_IGN);
            signal (SIGTERM, SIG_IGN);
            signal (SIGINT, SIG_IGN);
            signal (SIGALRM, SIG_IGN);
            hangForever();
            break;
        default: break;
    }
    Guest* g = (Guest*) calloc (1, sizeof (Guest));
    if (g == NULL)
        return NULL;
    g->kind = kindOf (d);
    if (g->kind == kindDelay)
        for (int ch = 0; ch < 2; ++ch)
            if ((g->ring[ch] = (float*) calloc (kDelayRing + 1, sizeof (float))) == NULL)
            {
                free (g->ring[0]);
                free (g);
                return NULL;
            }
    return (LV2_Handle) g;
}

static void connect (LV2_Handle h, uint32_t port, void* data)
{
    Guest* g = (Guest*) h;
    switch (port)
    {
        case portInL:     g->in[0] = (const float*) data; break;
        case portInR:     g->in[1] = (const float*) data; break;
        case portOutL:    g->out[0] = (float*) data; break;
        case portOutR:    g->out[1] = (float*) data; break;
        case portControl: g->control = (const float*) data; break;
        case portControl + 1: g->latency = (float*) data; break;
        default: break;
    }
}

/* The mono guest's ports: 0 in, 1 out, 2 gain. */
static void connectMono (LV2_Handle h, uint32_t port, void* data)
{
    Guest* g = (Guest*) h;
    switch (port)
    {
        case 0: g->in[0] = (const float*) data; break;
        case 1: g->out[0] = (float*) data; break;
        case 2: g->control = (const float*) data; break;
        default: break;
    }
}

/* The hold guest's gate (see the top of the file). */
static void holdWhileGated (void)
{
    const char* gate = getenv ("QUORVEN_TEST_HOLD_GATE");
    if (gate == NULL || gate[0] == 0)
        return;
    char held[4096], timedOut[4096];
    snprintf (held, sizeof held, "%s.held", gate);
    snprintf (timedOut, sizeof timedOut, "%s.timedout", gate);
    if (rename (gate, held) != 0)
        return;
    for (int ms = 0; ms < 10000; ++ms)
    {
        if (access (held, F_OK) != 0)
            return;
        usleep (1000);
    }
    unlink (held);
    FILE* f = fopen (timedOut, "w");
    if (f != NULL)
        fclose (f);
}

static void activate (LV2_Handle h)
{
    ((Guest*) h)->blocks = 0;
}

static void run (LV2_Handle h, uint32_t samples)
{
    Guest* g = (Guest*) h;
    ++g->blocks;
    switch (g->kind)
    {
        case kindCrash1:    crashNow(); break;
        case kindCrash100:  if (g->blocks > 100) crashNow(); break;
        case kindHang:      if (g->blocks > 20) hangForever(); break;
        case kindHangSet:   if (g->control != NULL && *g->control > 0.5f) hangForever(); break;
        case kindSlow:      usleep (3800); break;
        case kindForkRun:   if (g->blocks == 50) fork(); break;
        case kindHold:      holdWhileGated(); break;
        default: break;
    }

    if (g->kind == kindDelay)
    {
        float wanted = g->control != NULL ? *g->control : 0.0f;
        int n = wanted > 0.0f ? (int) (wanted + 0.5f) : 0;
        if (n > kDelayMax)
            n = kDelayMax;
        for (uint32_t i = 0; i < samples; ++i)
        {
            int back = g->write - n;
            if (back < 0)
                back += kDelayRing + 1;
            for (int ch = 0; ch < 2; ++ch)
            {
                if (g->in[ch] == NULL || g->out[ch] == NULL)
                    continue;
                g->ring[ch][g->write] = g->in[ch][i];
                g->out[ch][i] = g->ring[ch][back];
            }
            g->write = g->write == kDelayRing ? 0 : g->write + 1;
        }
        if (g->latency != NULL)
            *g->latency = (float) n;
        return;
    }
    if (g->kind == kindNan && g->control != NULL && *g->control > 0.5f)
    {
        for (uint32_t i = 0; i < samples; ++i)
        {
            if (g->out[0] != NULL)
                g->out[0][i] = __builtin_nanf ("");
            if (g->out[1] != NULL)
                g->out[1][i] = (i & 1) ? -__builtin_inff() : __builtin_inff();
        }
        return;
    }

    const int hasGain = g->kind == kindPass || g->kind == kindMonoGain || g->kind == kindForkRun || g->kind == kindHold;
    const float gain = (hasGain && g->control != NULL) ? *g->control : 1.0f;
    for (int ch = 0; ch < 2; ++ch)
    {
        if (g->in[ch] == NULL || g->out[ch] == NULL)
            continue;
        for (uint32_t i = 0; i < samples; ++i)
            g->out[ch][i] = g->in[ch][i] * gain;
    }
}

static void cleanup (LV2_Handle h)
{
    /* Only an instance that has run: a host may make and drop instances while it prepares. */
    Guest* g = (Guest*) h;
    if (g->kind == kindHangCleanup && g->blocks > 0)
        hangForever();
    free (g->ring[0]);
    free (g->ring[1]);
    free (g);
}

static const LV2_Descriptor descriptors[] = {
    { URI_BASE "pass",      instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "crash1",    instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "crash100",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "crashinit", instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "hanginit",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "hang",      instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "hangset",   instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "slow",      instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "crashthread", instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "monogain",  instantiate, connectMono, activate, run, NULL, cleanup, NULL },
    { URI_BASE "forkrun",   instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "forkinit",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "closefds",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "selfstop",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "ignorehang", instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "hangcleanup", instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "slowinit",  instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "delay",     instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "nan",       instantiate, connect, activate, run, NULL, cleanup, NULL },
    { URI_BASE "hold",      instantiate, connect, activate, run, NULL, cleanup, NULL },
};

static Kind kindOf (const LV2_Descriptor* d)
{
    return (Kind) (d - descriptors);
}

/* The well-behaved equaliser of BandEq.c, served by the same binary after these. */
const LV2_Descriptor* bandEqDescriptor (void);

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index)
{
    const uint32_t count = sizeof (descriptors) / sizeof (descriptors[0]);
    if (index < count)
        return &descriptors[index];
    return index == count ? bandEqDescriptor() : NULL;
}
