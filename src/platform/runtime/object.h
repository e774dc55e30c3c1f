// Reference-counted objects: the one base every object of the component derives from, and the
// smart pointer that holds them. One object, one count: an automation face made for an object
// later shares this count, so whatever a client holds keeps the whole object alive.
#pragma once

#include <atomic>
#include <cassert>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace corvane {

// A face is something attached to an object on first need (the automation layer's dual
// interface). The object owns it and destroys it with itself.
class Face {
 public:
  virtual ~Face() = default;
};

class Object {
 public:
  Object() noexcept { CountLive(1); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  void AddRef() const noexcept { Counted().refs_.fetch_add(1, std::memory_order_relaxed); }
  // Returns the count left; the object is destroyed when it reaches 0 (a part, see PartOf,
  // with its whole).
  //
  // The last reference needs no locked subtraction: a count of 1 read by its holder means no
  // one else holds one, and no one can take one any more. Every reference is counted (a part's
  // as its whole's, a face's as its object's), and only the holder of a reference can make
  // another, so a count of 1 stays 1 until this holder lets go. The load is an acquire, and
  // every change of the count after the first is a read-modify-write, so the value it reads
  // is the last subtraction's (or the first reference's store) and every earlier release of a
  // reference, on whatever thread, happens before the destruction. A reference taken without
  // one in hand, racing with the last release, would be a use after free with a subtraction
  // as well.
  std::uint32_t Release() const noexcept {
    const Object& counted = Counted();
    if (counted.refs_.load(std::memory_order_acquire) == 1) {
      delete &counted;
      return 0;
    }
    std::uint32_t left = counted.refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete &counted;
    return left;
  }
  std::uint32_t RefCount() const noexcept {
    return Counted().refs_.load(std::memory_order_relaxed);
  }

  // The face slot, owned by whoever attaches one (see Face).
  Face* GetFace() const noexcept { return face_.get(); }
  void SetFace(std::unique_ptr<Face> face) const noexcept { face_ = std::move(face); }

  // Number of objects alive in the process, for deciding whether a module may be unloaded.
  static std::int64_t LiveObjects() noexcept;

 protected:
  // An object that is a data member of another object, `whole`, and is made with it: it has
  // no count of its own. A reference to it is one to the whole (which keeps it), so it lives
  // exactly as long as the whole does, and costs no allocation or count of its own.
  struct PartOf {
    const Object& whole;
  };
  explicit Object(PartOf part) noexcept
      : whole_offset_(static_cast<std::int32_t>(reinterpret_cast<const char*>(this) -
                                                reinterpret_cast<const char*>(&part.whole))) {
    CountLive(1);
  }

  virtual ~Object() { CountLive(-1); }

 private:
  // The object whose count this one's references are: itself, or the whole it is part of.
  const Object& Counted() const noexcept {
    if (whole_offset_ == 0) return *this;
    return *reinterpret_cast<const Object*>(reinterpret_cast<const char*>(this) - whole_offset_);
  }

  // Counts an object made (+1) or destroyed (-1). Each thread counts in a counter of its own,
  // written by that thread alone and read by LiveObjects: a run makes a few objects per part,
  // and a locked add to one shared count for each of them would cost more than the rest of
  // their making (it waits for every store before it).
  struct LiveCount {
    std::atomic<std::int64_t> count{0};
    LiveCount* next = nullptr;
  };
  static inline thread_local LiveCount* thread_count_ = nullptr;
  static void CountLive(std::int64_t delta) noexcept {
    LiveCount* mine = thread_count_;
    if (!mine) return CountLiveSlow(delta);
    mine->count.store(mine->count.load(std::memory_order_relaxed) + delta,
                      std::memory_order_relaxed);
  }
  // The first count of a thread (which gives it a counter of its own), or one after its end.
  static void CountLiveSlow(std::int64_t delta) noexcept;

  template <class>
  friend class Ref;

  mutable std::atomic<std::uint32_t> refs_{0};
  // A part's distance from its whole in bytes (never 0: the whole's own Object is there); 0 for
  // an object counted on its own. It fills the room beside the count that alignment leaves.
  const std::int32_t whole_offset_ = 0;
  mutable std::unique_ptr<Face> face_;
};

// Strong reference to an Object (or a class derived from it). Null is allowed.
template <class T>
class Ref {
 public:
  Ref() noexcept = default;
  Ref(std::nullptr_t) noexcept {}
  explicit Ref(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  Ref(const Ref& other) noexcept : Ref(other.p_) {}
  Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(const Ref<U>& other) noexcept : Ref(other.get()) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  Ref(Ref<U>&& other) noexcept : p_(other.detach()) {}
  ~Ref() { reset(); }

  // The first reference to an object just made by `new`, which nothing else can reach yet (its
  // constructor handed no reference to itself out, and it is no part of another): the count is
  // set to 1 instead of counted up with a locked add. Such an add waits for every store before
  // it to drain, and a run makes a few objects per part, each right after copying its bytes.
  static Ref Made(T* made) noexcept {
    Ref ref;
    ref.p_ = made;
    const Object& object = *made;
    assert(object.whole_offset_ == 0 && object.refs_.load(std::memory_order_relaxed) == 0);
    object.refs_.store(1, std::memory_order_relaxed);
    return ref;
  }

  Ref& operator=(Ref other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() noexcept { return std::exchange(p_, nullptr); }

  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  friend bool operator==(const Ref& a, const Ref& b) noexcept { return a.p_ == b.p_; }

 private:
  T* p_ = nullptr;
};

// A new object on the heap and the first reference to it (see Ref::Made: T's constructor must
// hand no reference to the object out).
template <class T, class... Args>
Ref<T> MakeRef(Args&&... args) {
  return Ref<T>::Made(new T(std::forward<Args>(args)...));
}

// The object as a T, or null when it is not one.
template <class T, class U>
Ref<T> RefCast(const Ref<U>& from) noexcept {
  return Ref<T>(dynamic_cast<T*>(from.get()));
}

}  // namespace corvane
