#pragma once
// What every user of GMime here needs: owning pointers to its objects and a
// one-time library start.
#include <gmime/gmime.h>

#include <memory>
#include <mutex>

namespace corvane::tools::mailer {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

inline void ensure_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

}  // namespace corvane::tools::mailer
