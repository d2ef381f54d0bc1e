#include "YtDlpWrapper.h"

#include "TestUtil.h"

bool writeYtDlpWrapper(const std::string& path, bool ffmpegBesideFirst)
{
    std::string script = "#!/bin/sh\n";
    if (ffmpegBesideFirst)
        script += "PATH=\"$(cd \"${0%/*}\" && pwd):$PATH\"\nexport PATH\n";
    // Rebuilds the argument list without the pair "--impersonate chrome".
    script += "held=\n"
              "for a in \"$@\"; do\n"
              "  shift\n"
              "  if [ -n \"$held\" ]; then\n"
              "    held=\n"
              "    [ \"$a\" = chrome ] && continue\n"
              "    set -- \"$@\" --impersonate\n"
              "  fi\n"
              "  if [ \"$a\" = --impersonate ]; then held=1; continue; fi\n"
              "  set -- \"$@\" \"$a\"\n"
              "done\n"
              "[ -n \"$held\" ] && set -- \"$@\" --impersonate\n"
              "exec /usr/bin/yt-dlp \"$@\"\n";
    return writeFile(path, script, 0755);
}
