// Owns one GLib reference and drops it at scope end: for the modules that
// talk to the session bus (the keyring's client, the notification client).
// Include GLib's headers before this one.
#pragma once

template <typename T, auto Free>
class CGRef {
  public:
    explicit CGRef(T* p = nullptr) : m_p(p) {}
    ~CGRef() {
        if (m_p) Free(m_p);
    }
    CGRef(const CGRef&) = delete;
    CGRef& operator=(const CGRef&) = delete;
    T* get() const { return m_p; }
    T** out() { return &m_p; }
    explicit operator bool() const { return m_p != nullptr; }

  private:
    T* m_p;
};
