/* Plug-in modules that misbehave while a scan loads them, for the plug-in scan's tests. A VST3
   scan loads the module and calls its entry point, so these need nothing of the VST3 SDK: the
   module's entry point is where they misbehave, and their factory is empty.

   SCAN_CRASH   segfaults in its entry point
   SCAN_HANG    never returns from its entry point
   SCAN_CHATTY  writes 1 MiB to standard output from its entry point (more than a pipe holds),
                then loads fine with no plug-in in it

   Each first appends its name to the file named by QUORVEN_SCAN_TOUCH (when set), so a test
   can tell which modules were loaded at all. */

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORTED __attribute__ ((visibility ("default")))

static void touch (void)
{
    const char* path = getenv ("QUORVEN_SCAN_TOUCH");
    if (path == NULL)
        return;
    FILE* f = fopen (path, "a");
    if (f == NULL)
        return;
    fputs (MODULE_NAME "\n", f);
    fclose (f);
}

EXPORTED int ModuleEntry (void* handle)
{
    (void) handle;
    touch();
#if defined (SCAN_CRASH)
    {
        volatile int* volatile nowhere = NULL;
        *nowhere = 1;
        raise (SIGSEGV);
    }
#elif defined (SCAN_HANG)
    for (;;)
        sleep (1);
#elif defined (SCAN_CHATTY)
    {
        char line[1024];
        memset (line, '#', sizeof (line) - 1);
        line[sizeof (line) - 1] = '\n';
        for (int i = 0; i < 1024; ++i)
            fwrite (line, 1, sizeof (line), stdout);
        fflush (stdout);
    }
#endif
    return 1;
}

EXPORTED int ModuleExit (void)
{
    return 1;
}

EXPORTED void* GetPluginFactory (void)
{
    return NULL;
}
