#include "YtDlpWrapper.h"

#include "TestUtil.h"

namespace {
// Help lines of the options that Debian's copy lacks.
const char* const kCurrentOnlyHelp = "    --impersonate CLIENT[:OS]       Client to impersonate for requests\n";
} // namespace

std::string ytDlpHelpAnswer()
{
    return std::string("if [ \"$1\" = --help ]; then\n"
                       "  printf '%s\\n' '  -v, --verbose' '  -o, --output TEMPLATE' '  --update-to [CHANNEL]@[TAG]'"
                       " '  --no-playlist' '  --no-warnings' '  --encoding ENCODING' '  -O, --print [WHEN:]TEMPLATE'"
                       " '  --flat-playlist' '  --ffmpeg-location PATH'\n"
                       "  printf '%s' '") +
           kCurrentOnlyHelp +
           "'\n"
           "  exit 0\n"
           "fi\n";
}

// The loop shifts each argument off the front and appends those it keeps, so one pass preserves
// their order: "-v --impersonate chrome URL" becomes "-v URL", while "--impersonate safari" is put
// back whole.
bool writeYtDlpWrapper(const std::string& path, bool ffmpegBesideFirst)
{
    std::string script = "#!/bin/sh\n";
    // When the real help fails, the script ends with that status and prints no extra line.
    script += std::string("if [ \"$1\" = --help ]; then\n"
                          "  /usr/bin/yt-dlp --help || exit\n"
                          "  printf '%s' '") +
              kCurrentOnlyHelp +
              "'\n"
              "  exit 0\n"
              "fi\n";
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
