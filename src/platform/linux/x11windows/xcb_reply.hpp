#pragma once
// Owning holders for xcb replies and events, which the caller frees with free().
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace kestrune {

struct XcbFree {
    void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbReply = std::unique_ptr<T, XcbFree>;

// Takes a reply and drops the error that came instead of it, if any.
template <class T>
XcbReply<T> takeReply(T* reply, xcb_generic_error_t* error = nullptr) {
    std::free(error);
    return XcbReply<T>(reply);
}

}  // namespace kestrune
