// The program with its TikTok engine pointed at a local stand-in: the origin is the one argument,
// and the waits are short, as a test's own pages load at once.
#include <cstdio>

#include "Program.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s TIKTOK-ORIGIN\n", argv[0]);
        return 2;
    }
    ProgramOptions options;
    options.tiktok = TikTokSite{.origin = argv[1],
                                .afterLoadMs = 200,
                                .scrollStepMs = 800,
                                .loadWaitMs = 5000,
                                .retryWaitMs = 500,
                                .photoTryMs = 300};
    return RunProgram(options);
}
