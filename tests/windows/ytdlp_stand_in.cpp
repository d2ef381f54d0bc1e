// A stand-in yt-dlp.exe: its help lists every option the program's command lines use, as a current
// copy's does, and its self-update finds nothing newer, so no test reaches the internet.
#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        for (const char* option : {"--impersonate", "--update-to", "--no-playlist", "--no-warnings", "--encoding",
                                   "--print", "--flat-playlist", "--ffmpeg-location"})
            std::printf("    %s VALUE\n", option);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--update-to") == 0) {
        std::printf("yt-dlp is up to date (stable)\n");
        return 0;
    }
    return 2;
}
