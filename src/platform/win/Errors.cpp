#include "platform/Errors.h"

#include <system_error>

namespace platform {

namespace {

// The C runtime has no words for the socket layer's numbers: these are the words the other
// system gives them, so a failure reads the same on both.
const char* socketErrorWords(int code)
{
    switch (static_cast<std::errc>(code)) {
    case std::errc::timed_out:
        return "Connection timed out";
    case std::errc::connection_reset:
        return "Connection reset by peer";
    case std::errc::connection_refused:
        return "Connection refused";
    case std::errc::protocol_error:
        return "Protocol error";
    case std::errc::message_size:
        return "Message too long";
    case std::errc::not_connected:
        return "Transport endpoint is not connected";
    case std::errc::no_buffer_space:
        return "No buffer space available";
    case std::errc::operation_would_block:
        return "Resource temporarily unavailable";
    case std::errc::network_unreachable:
        return "Network is unreachable";
    case std::errc::network_down:
        return "Network is down";
    case std::errc::host_unreachable:
        return "No route to host";
    case std::errc::address_in_use:
        return "Address already in use";
    case std::errc::address_not_available:
        return "Cannot assign requested address";
    case std::errc::not_a_socket:
        return "Socket operation on non-socket";
    default:
        return nullptr;
    }
}

} // namespace

std::string errnoText(int code)
{
    const char* words = socketErrorWords(code);
    return std::to_string(code) + ": " + (words ? std::string(words) : std::generic_category().message(code));
}

} // namespace platform
