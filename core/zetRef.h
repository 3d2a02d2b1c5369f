// Intrusive reference counting for the library's shared objects (settings folders and values,
// progress alerts, exception objects...). An interface derives from IZetRef; an object is kept
// alive by ZetPtr<T>. Parent links and other back references are plain raw pointers.
#pragma once
#include <atomic>
#include <utility>

class IZetRef {
 public:
  IZetRef() = default;
  IZetRef(const IZetRef&) = delete;
  IZetRef& operator=(const IZetRef&) = delete;
  void AddRef() const noexcept { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Release() const noexcept {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  long RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

 protected:
  virtual ~IZetRef() = default;

 private:
  mutable std::atomic<long> refs_{0};
};

template <class T>
class ZetPtr {
 public:
  ZetPtr() noexcept = default;
  ZetPtr(std::nullptr_t) noexcept {}
  ZetPtr(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  ZetPtr(const ZetPtr& o) noexcept : ZetPtr(o.p_) {}
  ZetPtr(ZetPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  ZetPtr(const ZetPtr<U>& o) noexcept : ZetPtr(static_cast<T*>(o.get())) {}
  ~ZetPtr() {
    if (p_) p_->Release();
  }
  ZetPtr& operator=(ZetPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const ZetPtr& a, const ZetPtr& b) noexcept { return a.p_ == b.p_; }
  friend bool operator==(const ZetPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// Asking an object for a more derived interface: a kind check plus a downcast.
template <class To, class From>
ZetPtr<To> ZetCast(const ZetPtr<From>& p) noexcept {
  return ZetPtr<To>(dynamic_cast<To*>(p.get()));
}

template <class T, class... A>
ZetPtr<T> MakeZet(A&&... a) {
  return ZetPtr<T>(new T(std::forward<A>(a)...));
}
