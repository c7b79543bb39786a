// One object per thread, made on first use and deleted when its thread ends,
// without a C++ thread_local that has a destructor: glibc aborts the whole
// process when it cannot register such a destructor for want of memory
// ("failed to register TLS destructor"). Here registering can fail, and the
// caller then goes without the object.
#pragma once

#include <new>

#include <pthread.h>

namespace nostr::detail {

template <class T> class thread_owned {
  public:
    // This thread's object, made by make() (a T* or nullptr) the first time;
    // nullptr when it could not be made or registered.
    template <class Make> static T *get(Make make) noexcept {
        thread_local T *mine = nullptr; // trivially destructible: nothing to register
        if (mine != nullptr) return mine;
        static const key thread_key;
        if (!thread_key.ok) return nullptr;
        T *made = make();
        if (made == nullptr) return nullptr;
        if (pthread_setspecific(thread_key.value, made) != 0) {
            delete made;
            return nullptr;
        }
        mine = made;
        return made;
    }

  private:
    struct key {
        pthread_key_t value{};
        bool ok = pthread_key_create(&value, &destroy) == 0;
    };
    static void destroy(void *p) noexcept { delete static_cast<T *>(p); }
};

} // namespace nostr::detail
