#pragma once

// The root of the class library: objects with class names that can be walked up to the
// root, persistent objects that copy themselves into one another, and components that
// own other components and tell each other when one goes away.
//
// Life cycle. C++ runs no virtual override from a constructor or destructor, so the two
// steps that must see the whole object are separate calls:
//   - AfterConstruction() runs after the constructor of the most derived class. Create<T>
//     calls it; code that uses plain `new` and needs it calls it itself.
//   - BeforeDestruction() runs before the destructors, while every override still answers:
//     TObject's own operator delete calls it, so Free(), an owner freeing its components and
//     a plain `delete` (or a unique_ptr) all run it once. An object on the stack or in a
//     member gets only its destructors; a class that must release through its own overrides
//     (a dataset closing its cursor) does that in its destructor as well.
//   - The components that asked to hear of a component's end (FreeNotification) hear of it
//     right after its BeforeDestruction, while it is still whole; one freed without that
//     step tells them from its destructor.
// A component with an owner belongs to the owner, which deletes it: create it with `new`
// (or Create<T>), never on the stack or in a member. Free it earlier with Free().
// A class whose AfterConstruction must run (a connection making its options and transaction,
// a dataset its command) says PLATFORM_CREATE_ONLY: it and its descendants are then abstract
// to `new`, std::make_unique, a member and the stack, so that only Create<T> makes them.

#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace platform {

PLATFORM_DECLARE_EXCEPTION(EComponentError, Exception);

// One entry of the class chain: the class's name, its parent's entry (null for the root) and
// its distance from the root, by which a class test climbs straight to the level it asks of.
struct TClassInfo {
    const char* name;
    const TClassInfo* parent;
    uint32_t depth = 0;
};

// Declares a class's name and parent for ClassName, ClassParent and IsClassByName. Put it
// first in the class body; it leaves the access at public.
#define PLATFORM_CLASS(Name, Parent)                                                    \
public:                                                                                 \
    using PlatformClassSelf [[maybe_unused]] = Name;                                    \
    static const ::platform::TClassInfo* StaticClassInfo() {                            \
        static const ::platform::TClassInfo info{#Name, Parent::StaticClassInfo(),      \
                                                 Parent::StaticClassInfo()->depth + 1}; \
        return &info;                                                                   \
    }                                                                                   \
    const ::platform::TClassInfo* ClassInfo() const override {                          \
        return StaticClassInfo();                                                       \
    }

class TObject {
public:
    using PlatformClassSelf = TObject;
    static const TClassInfo* StaticClassInfo() {
        static const TClassInfo info{"TObject", nullptr};
        return &info;
    }
    virtual const TClassInfo* ClassInfo() const { return StaticClassInfo(); }

    TObject() = default;
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;
    virtual ~TObject() = default;

    String ClassName() const;
    const char* ClassNameA() const { return ClassInfo()->name; }
    const TClassInfo* ClassParent() const { return ClassInfo()->parent; }
    // True when the object's class is `cls` or derives from it (by class identity).
    bool InheritsFrom(const TClassInfo* cls) const {
        const TClassInfo* info = ClassInfo();
        if (cls == nullptr || info->depth < cls->depth) return false;
        for (uint32_t up = info->depth - cls->depth; up > 0; --up) info = info->parent;
        return info == cls;
    }

    virtual void AfterConstruction() {}
    virtual void BeforeDestruction() {}

protected:
    // Declared pure again by PLATFORM_CREATE_ONLY; Create<T> defines it in a final subclass.
    virtual void MadeByCreate() {}

public:
    // A destroying delete: runs BeforeDestruction on the whole object, then its destructors.
    // The plain one frees the memory of an object whose constructor threw, which the
    // destroying one cannot be used for.
    static void operator delete(void* memory) noexcept { ::operator delete(memory); }
    void operator delete(TObject* obj, std::destroying_delete_t) noexcept;
};

// Put after PLATFORM_CLASS in a class whose AfterConstruction must run: only Create<T> can
// make the class and its descendants (see the life cycle above).
#define PLATFORM_CREATE_ONLY          \
protected:                            \
    void MadeByCreate() override = 0; \
                                      \
public:

// The object as a T when its class is T or descends from T, else null. It walks the class
// chain, where a dynamic_cast compares type names level by level: for the checks made on
// every traced statement. T declares its own PLATFORM_CLASS, so its chain entry is its own.
template <class T>
T* ObjectAs(TObject* obj) {
    static_assert(std::is_same_v<typename T::PlatformClassSelf, T>,
                  "ObjectAs needs a class with a PLATFORM_CLASS of its own");
    return obj && obj->InheritsFrom(T::StaticClassInfo()) ? static_cast<T*>(obj) : nullptr;
}

// True when the object's class or one of its ancestors is named exactly `className`
// (ordinal, case-sensitive); false for null.
bool IsClassByName(const TObject* obj, std::string_view className);
bool IsClassByName(const TObject* obj, StringView className);

// Frees an object (BeforeDestruction, then the destructors). Null is allowed.
void Free(TObject* obj);

template <class T>
void FreeAndNil(T*& obj) {
    T* doomed = obj;
    obj = nullptr;
    Free(doomed);
}

namespace detail {
// What Create<T> makes of a PLATFORM_CREATE_ONLY class: the class itself in all but the one
// function that nothing else defines. Its class name and class chain are T's.
template <class T>
class TMadeByCreate final : public T {
public:
    template <class... Args>
    explicit TMadeByCreate(Args&&... args) : T(std::forward<Args>(args)...) {}

protected:
    void MadeByCreate() override {}
};
}  // namespace detail

// Constructs a T on the heap and runs its AfterConstruction; a failing AfterConstruction
// frees the object again.
template <class T, class... Args>
T* Create(Args&&... args) {
    T* obj;
    if constexpr (std::is_abstract_v<T>)
        obj = new detail::TMadeByCreate<T>(std::forward<Args>(args)...);
    else
        obj = new T(std::forward<Args>(args)...);
    try {
        obj->AfterConstruction();
    } catch (...) {
        Free(obj);
        throw;
    }
    return obj;
}

using TNotifyEvent = std::function<void(TObject* sender)>;

class TFiler;

class TPersistent : public TObject {
    PLATFORM_CLASS(TPersistent, TObject)

    // Copies Source into this object. The base hands the work to Source->AssignTo(this);
    // an override handles the sources it knows and calls the base for the rest.
    virtual void Assign(const TPersistent* source);
    virtual TPersistent* GetOwner() const { return nullptr; }
    // Declares stored entries beyond the plain properties (platform/Collections.h).
    virtual void DefineProperties(TFiler*) {}

protected:
    // Copies this object into Dest; the base raises the "cannot assign" error.
    virtual void AssignTo(TPersistent* dest) const;
    // EConvertError "Cannot assign a <source class or nil> to a <this class>".
    [[noreturn]] void AssignError(const TPersistent* source) const;
};

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag : uint32_t {
    csLoading = 0x1,
    csReading = 0x2,
    csWriting = 0x4,
    csDestroying = 0x8,
    csDesigning = 0x10,
    csAncestor = 0x20,
    csUpdating = 0x40,
    csFixups = 0x80,
    csFreeNotification = 0x100,
    csInline = 0x200,
    csDesignInstance = 0x400,
};
using TComponentState = uint32_t;  // a set of TComponentStateFlag

class TComponent : public TPersistent {
    PLATFORM_CLASS(TComponent, TPersistent)

    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    TComponent* Owner() const { return FOwner; }
    TPersistent* GetOwner() const override { return FOwner; }

    const String& Name() const { return FName; }
    // Empty, or an identifier unique among the owner's components (ignoring case).
    virtual void SetName(const String& name);
    int64_t Tag() const { return FTag; }
    void SetTag(int64_t tag) { FTag = tag; }

    TComponentState ComponentState() const { return FState; }
    bool HasState(TComponentStateFlag flag) const { return (FState & flag) != 0; }

    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    TComponent* Components(int index) const;  // EListError when out of range
    int ComponentIndex() const;               // position in the owner's list, -1 without owner
    // The owned component of that name (ignoring case), or null.
    TComponent* FindComponent(StringView name) const;

    // Takes a component into this one's list; it leaves its previous owner first.
    void InsertComponent(TComponent* component);
    // Releases a component from this one's list without freeing it.
    void RemoveComponent(TComponent* component);
    // Frees the owned components, the last first.
    void DestroyComponents();
    // Marks this component and its owned ones as being destroyed.
    void Destroying();

    // Asks to be told (Notification with opRemove) when `component` is destroyed; the
    // relation is mutual, and unnecessary between components of one owner because the
    // owner tells all its components anyway.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Loading from a stored description: BeginLoading marks the component (and its owned
    // ones) csLoading and csReading; EndLoading clears csReading and calls Loaded on each,
    // the owner before its components.
    void BeginLoading();
    void EndLoading();
    void SetDesigning(bool value, bool setChildren = true);

    void BeforeDestruction() override;

protected:
    // Told about components inserted into or removed from the owner, and about destroyed
    // components this one asked to hear of. The base forgets a removed component's free
    // notification and passes the call on to the owned components.
    virtual void Notification(TComponent* component, TOperation operation);
    // After loading: the base clears csLoading; overrides call it first.
    virtual void Loaded();
    virtual void ValidateRename(TComponent* component, const String& currentName,
                                const String& newName);
    void IncludeState(TComponentState flags) { FState |= flags; }
    void ExcludeState(TComponentState flags) { FState &= ~flags; }

private:
    friend class TObject;  // its destroying delete sends the free notifications
    void SendFreeNotifications();
    void RemoveNotification(TComponent* component);
    void NotifyOwnedComponents(TComponent* component, TOperation operation);
    void ClearReading();
    void CallLoaded();

    TComponent* FOwner = nullptr;
    String FName;
    int64_t FTag = 0;
    TComponentState FState = 0;
    std::vector<TComponent*> fComponents;
    std::vector<TComponent*> fFreeNotifies;
};

// True for a non-empty text of letters, digits and '_' that does not start with a digit.
bool IsValidIdent(StringView name);

}  // namespace platform
