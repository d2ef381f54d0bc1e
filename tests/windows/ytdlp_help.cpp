// A stand-in yt-dlp.exe for the lookup's tests: its help lists every option the program's command
// lines use, as a current copy's does.
#include <cstdio>
#include <cstring>
#include <initializer_list>

int main(int argc, char** argv)
{
    if (argc < 2 || std::strcmp(argv[1], "--help") != 0)
        return 2;
    for (const char* option : {"--impersonate", "--update-to", "--no-playlist", "--no-warnings", "--encoding",
                               "--print", "--flat-playlist", "--ffmpeg-location"})
        std::printf("    %s VALUE\n", option);
    return 0;
}
