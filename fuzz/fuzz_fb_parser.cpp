// Feeds any bytes to the page parser as a page and as an address; a broken invariant aborts, as
// does any crash, sanitizer report or escaping exception.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "FbParserChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string fault = fbParserFault(std::string(reinterpret_cast<const char*>(data), size));
    if (!fault.empty()) {
        std::fprintf(stderr, "parser invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
