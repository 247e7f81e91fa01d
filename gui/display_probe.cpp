/*
 * Decides from the environment which display server a window would use and tries to connect to it.
 * CanOpenDisplay chooses between X and Wayland and hands the name to CanOpenX or CanOpenWayland,
 * which turn it into a socket address for ConnectUnix or ConnectTcp. Sockets are closed before the
 * result is returned, and the reason for a failure is written when the caller gave a string for
 * it.
 */
#include "gui/display_probe.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace gui {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool ConnectUnix(const std::string& path, bool abstract) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // Leaves room for the closing zero of a path, or for the zero byte that starts an abstract
    // name.
    if (path.size() + offset >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + offset, path.data(), path.size());
    // A path counts its closing zero; an abstract name counts its leading zero and ends at the
    // given length. For the 17 characters of /tmp/.X11-unix/X0 both add 18 to the offset of
    // sun_path.
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                                 (abstract ? 0 : 1));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
    ::close(fd);
    return ok;
}

bool ConnectTcp(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) != 0) return false;
    bool ok = false;
    for (addrinfo* a = res; a && !ok; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        ok = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        ::close(fd);
    }
    ::freeaddrinfo(res);
    return ok;
}

// DISPLAY is [host]:number[.screen].
bool CanOpenX(const std::string& display, std::string* why) {
    // The last colon splits, so a host may contain colons itself; "localhost:10.0" gives host
    // localhost, number 10 and TCP port 6010.
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        if (why) *why = "DISPLAY \"" + display + "\" is not of the form host:number";
        return false;
    }
    const std::string host = display.substr(0, colon);
    std::string number = display.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    char* end = nullptr;
    const long n = std::strtol(number.c_str(), &end, 10);
    // strtol reads an empty text as 0, so emptiness is tested apart; the upper limit keeps the
    // port at 16000 or below.
    if (number.empty() || *end != '\0' || n < 0 || n > 10000) {
        if (why) *why = "DISPLAY \"" + display + "\" has no display number";
        return false;
    }
    bool ok;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        ok = ConnectUnix(path, false) || ConnectUnix(path, true);
    } else {
        ok = ConnectTcp(host, 6000 + static_cast<int>(n));
    }
    if (!ok && why) *why = "the X display " + display + " cannot be opened";
    return ok;
}

bool CanOpenWayland(const std::string& name, std::string* why) {
    // An absolute name is the socket itself; another is looked up in the runtime folder. The
    // caller has made sure that the name is not empty.
    const std::string path = name[0] == '/' ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
    const bool ok = ConnectUnix(path, false);
    if (!ok && why) *why = "the Wayland display " + name + " cannot be opened";
    return ok;
}

}  // namespace

bool DisplayConfigured() {
    return !Env("DISPLAY").empty() || !Env("WAYLAND_DISPLAY").empty() || !Env("QT_QPA_PLATFORM").empty();
}

bool CanOpenDisplay(std::string* why) {
    const std::string platform = Env("QT_QPA_PLATFORM");
    const std::string x = Env("DISPLAY");
    const std::string wayland = Env("WAYLAND_DISPLAY");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) return true;
    if (platform.rfind("xcb", 0) == 0) {
        if (x.empty()) {
            if (why) *why = "QT_QPA_PLATFORM is xcb but DISPLAY is not set";
            return false;
        }
        return CanOpenX(x, why);
    }
    // With no platform named and both displays set, X is the one probed.
    if (platform.rfind("wayland", 0) == 0 || (!wayland.empty() && x.empty())) {
        if (wayland.empty()) {
            if (why) *why = "QT_QPA_PLATFORM is wayland but WAYLAND_DISPLAY is not set";
            return false;
        }
        return CanOpenWayland(wayland, why);
    }
    if (!x.empty()) return CanOpenX(x, why);
    if (why) *why = "no display is set (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM)";
    return false;
}

}  // namespace gui
