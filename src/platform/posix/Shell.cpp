/*
 * Hands files and programs to the desktop. Showing a file in its folder first asks the file
 * manager over D-Bus, and opens the parent folder with xdg-open if that gives no reply. The bus
 * work runs asynchronously on a private main context, yet the caller blocks until it ends, with
 * one deadline shared by connecting and calling. Thumbnails and the apartment calls do nothing
 * here.
 */
#include "platform/Shell.h"

#include <algorithm>

#include <gio/gio.h>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Thumbnail.h"

namespace platform {

constexpr int kShowItemsTimeoutMs = 2000;

void openWithDefaultApp(const std::string& target)
{
    // xdg-open knows no "--": a relative path that begins with '-' would be read as an option.
    runDetached({"xdg-open", target.starts_with('-') ? "./" + target : target});
}

namespace {

// The session bus's address without starting one: GIO's own lookup would launch a bus daemon.
std::string sessionBusAddress()
{
    const std::string env = getEnv("DBUS_SESSION_BUS_ADDRESS");
    if (!env.empty())
        return env;
    const std::string runtime = getEnv("XDG_RUNTIME_DIR");
    const std::string socket = joinPath(runtime, "bus");
    // With XDG_RUNTIME_DIR=/run/user/1000 and an existing socket this gives
    // "unix:path=/run/user/1000/bus".
    return runtime.empty() || !g_file_test(socket.c_str(), G_FILE_TEST_EXISTS) ? "" : "unix:path=" + socket;
}

// One asynchronous GIO step run on a private main context until it finishes or the deadline
// passes, when it is cancelled (its callback still comes, with an error).
struct BoundedStep {
    // `ctx` and `cancel` are borrowed and must outlive the step; `result` is a reference it owns.
    GMainContext* ctx;
    GCancellable* cancel;
    gint64 deadline; // monotonic microseconds
    GAsyncResult* result = nullptr;

    static void done(GObject*, GAsyncResult* res, gpointer self)
    {
        // GIO drops its own reference after the callback, so one is taken for the finish call.
        static_cast<BoundedStep*>(self)->result = G_ASYNC_RESULT(g_object_ref(res));
    }

    // Runs the context until the step is done.
    void wait()
    {
        // Keeps looping after cancellation: the callback holds a pointer to this object and must
        // arrive before it leaves scope.
        while (!result) {
            const gint64 left = deadline - g_get_monotonic_time();
            if (left <= 0 && !g_cancellable_is_cancelled(cancel))
                g_cancellable_cancel(cancel);
            // Wakes the blocking iteration below when nothing else does. 1500 microseconds left
            // give 1 + 1 = 2 ms; past the deadline it is 1 ms.
            GSource* timer = g_timeout_source_new(static_cast<guint>(std::max<gint64>(left / 1000, 0) + 1));
            g_source_set_callback(
                timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, ctx);
            g_main_context_iteration(ctx, TRUE);
            // Another source may have ended the iteration, leaving the timer attached.
            g_source_destroy(timer);
            g_source_unref(timer);
        }
    }

    ~BoundedStep()
    {
        if (result)
            g_object_unref(result);
    }
};

// True only when the file manager replied without an error. `path` must be absolute, or no URI can
// be made from it.
bool showOverBus(const std::string& path)
{
    const std::string address = sessionBusAddress();
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (address.empty() || !uri) {
        g_free(uri);
        return false;
    }
    GMainContext* ctx = g_main_context_new();
    // GIO delivers callbacks to the context that is thread-default when a call starts, so this
    // precedes both steps.
    g_main_context_push_thread_default(ctx);
    GCancellable* cancel = g_cancellable_new();
    const gint64 deadline = g_get_monotonic_time() + kShowItemsTimeoutMs * 1000LL;

    bool shown = false;
    GDBusConnection* bus = nullptr;
    {
        BoundedStep connect{ctx, cancel, deadline};
        g_dbus_connection_new_for_address(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel, BoundedStep::done, &connect);
        connect.wait();
        // Null on failure or cancellation. It needs `connect.result`, hence runs before the scope
        // ends.
        bus = g_dbus_connection_new_for_address_finish(connect.result, nullptr);
    }
    if (bus) {
        GVariantBuilder uris;
        g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&uris, "s", uri);
        // At least 1, since GDBus reads -1 as its default time-out. 1,250,000 microseconds left
        // give 1250 ms.
        const gint64 left = std::max<gint64>((deadline - g_get_monotonic_time()) / 1000, 1);
        BoundedStep call{ctx, cancel, deadline};
        // The "(ass)" value consumes the builder, and the call takes the floating value, so
        // neither is freed here.
        g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                               G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(left), cancel, BoundedStep::done, &call);
        call.wait();
        GVariant* reply = g_dbus_connection_call_finish(bus, call.result, nullptr);
        if (reply) {
            shown = true;
            g_variant_unref(reply);
        }
        // This connection is private, not GIO's shared one, so closing it affects no other user.
        g_dbus_connection_close(bus, nullptr, nullptr, nullptr);
        g_object_unref(bus);
    }
    g_object_unref(cancel);
    g_main_context_pop_thread_default(ctx);
    // What the connection's worker still hands to this context is dropped with it.
    while (g_main_context_iteration(ctx, FALSE)) {
    }
    g_main_context_unref(ctx);
    g_free(uri);
    return shown;
}

} // namespace

void showInFolder(const std::string& path)
{
    const std::string full = absolutePath(path);
    if (!showOverBus(full))
        openWithDefaultApp(parentDir(full));
}

bool startUninstaller(const std::string& path)
{
    return startDetachedSession({path});
}

// Leaves the image untouched; callers get false for any file.
bool shellThumbnail(const std::string&, int, Image&)
{
    return false;
}

void beginShellApartment() {}

void endShellApartment() {}

} // namespace platform
