// The generated library of the library benchmarks: 20,000 files in 200 account folders.
#pragma once
#include <cstdlib>
#include <string>

#include "platform/Paths.h"
#include "platform/Process.h"

// A fresh folder under /tmp with 200 account folders of 80 files and a "photos" folder of 20
// more each; with `someNotMedia` one file in four is not media. "" when it cannot be made.
inline std::string makeLibraryTree(bool someNotMedia)
{
    char tmpl[] = "/tmp/vexaro-bench-library-XXXXXX";
    if (!mkdtemp(tmpl))
        return "";
    const std::string root = tmpl;
    const char* exts[] = {".mp4", ".jpg", ".webm", someNotMedia ? ".txt" : ".png"};
    for (int a = 0; a < 200; ++a) {
        const std::string acc = platform::joinPath(root, "account" + std::to_string(a));
        platform::makeDirs(platform::joinPath(acc, "photos"), 0755);
        for (int i = 0; i < 100; ++i) {
            const std::string dir = i < 80 ? acc : platform::joinPath(acc, "photos");
            std::FILE* f =
                platform::createFileNew(platform::joinPath(dir, "post" + std::to_string(i) + exts[i % 4]), 0644);
            if (f)
                std::fclose(f);
        }
    }
    return root;
}

inline void removeLibraryTree(const std::string& root)
{
    platform::runProgram({"/bin/sh", "-c", "rm -rf '" + root + "'"});
}
