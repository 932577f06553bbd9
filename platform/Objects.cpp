#include "platform/Objects.h"

#include <algorithm>

#include "platform/StringUtils.h"
#include "platform/TextConvert.h"

namespace platform {

String TObject::ClassName() const {
    const std::string_view name = ClassInfo()->name;
    // A class name is an identifier: ASCII, each byte its own character.
    if (IsAscii(name)) return String(name.begin(), name.end());
    return Utf8ToUtf16(name);
}

bool IsClassByName(const TObject* obj, std::string_view className) {
    if (!obj) return false;
    for (const TClassInfo* info = obj->ClassInfo(); info; info = info->parent) {
        if (className == info->name) return true;
    }
    return false;
}

bool IsClassByName(const TObject* obj, StringView className) {
    return IsClassByName(obj, std::string_view(Utf16ToUtf8(className)));
}

void TObject::operator delete(TObject* obj, std::destroying_delete_t) noexcept {
    try {
        obj->BeforeDestruction();
    } catch (...) {
        // The object goes all the same; a delete has no one to report to.
    }
    // Those that asked to hear of a component's end hear of it after its own clean-up and
    // while every override still answers: a handler may still call it.
    if (auto* component = ObjectAs<TComponent>(obj)) component->SendFreeNotifications();
    // The block starts at the most derived object, which a base may not.
    void* block = dynamic_cast<void*>(obj);
    obj->~TObject();
    ::operator delete(block);
}

void Free(TObject* obj) {
    delete obj;
}

// ---- TPersistent

void TPersistent::Assign(const TPersistent* source) {
    if (!source) AssignError(nullptr);
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) const {
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    String sourceName = source ? source->ClassName() : String(u"nil");
    throw EConvertError(Format(u"Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

// ---- TComponent

bool IsValidIdent(StringView name) {
    if (name.empty()) return false;
    auto isAlpha = [](char16_t c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    };
    if (!isAlpha(name[0])) return false;
    return std::all_of(name.begin() + 1, name.end(),
                       [&](char16_t c) { return isAlpha(c) || (c >= u'0' && c <= u'9'); });
}

TComponent::TComponent(TComponent* owner) {
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    Destroying();
    // Freed without a destroying delete (on the stack, in a member): the others hear of it now.
    SendFreeNotifications();
    DestroyComponents();
    if (FOwner) FOwner->RemoveComponent(this);
}

void TComponent::SendFreeNotifications() {
    // Each relation is dropped before the other side hears of it, so a handler that frees
    // or re-registers cannot make this loop see a stale entry.
    while (!fFreeNotifies.empty()) {
        TComponent* other = fFreeNotifies.back();
        fFreeNotifies.pop_back();
        other->RemoveNotification(this);
        other->Notification(this, opRemove);
    }
}

void TComponent::BeforeDestruction() {
    if (!HasState(csDestroying)) Destroying();
}

void TComponent::Destroying() {
    if (HasState(csDestroying)) return;
    IncludeState(csDestroying);
    for (TComponent* component : fComponents) component->Destroying();
}

void TComponent::DestroyComponents() {
    while (!fComponents.empty()) {
        TComponent* component = fComponents.back();
        fComponents.pop_back();
        component->FOwner = nullptr;
        Free(component);
    }
}

TComponent* TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError(Format(u"List index out of bounds (%d)", {index}));
    return fComponents[static_cast<size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    auto& siblings = FOwner->fComponents;
    auto it = std::find(siblings.begin(), siblings.end(), this);
    return it == siblings.end() ? -1 : static_cast<int>(it - siblings.begin());
}

TComponent* TComponent::FindComponent(StringView name) const {
    if (name.empty()) return nullptr;
    for (TComponent* component : fComponents) {
        if (SameText(component->FName, name)) return component;
    }
    return nullptr;
}

void TComponent::SetName(const String& name) {
    if (name == FName) return;
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError(Format(u"'%s' is not a valid component name", {name}));
    if (FOwner)
        FOwner->ValidateRename(this, FName, name);
    else
        ValidateRename(nullptr, FName, name);
    FName = name;
}

void TComponent::ValidateRename(TComponent* component, const String& currentName,
                                const String& newName) {
    if (!component || newName.empty() || SameText(currentName, newName)) return;
    TComponent* existing = FindComponent(newName);
    if (existing && existing != component)
        throw EComponentError(Format(u"A component named %s already exists", {newName}));
}

void TComponent::InsertComponent(TComponent* component) {
    if (!component || component->FOwner == this) return;
    for (TComponent* up = this; up; up = up->FOwner) {
        if (up == component)
            throw EComponentError(u"A component cannot own itself or one of its owners");
    }
    ValidateRename(component, String(), component->FName);
    if (component->FOwner) component->FOwner->RemoveComponent(component);
    fComponents.push_back(component);
    component->FOwner = this;
    if (HasState(csDesigning)) component->SetDesigning(true);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent* component) {
    if (!component || component->FOwner != this) return;
    Notification(component, opRemove);
    auto it = std::find(fComponents.begin(), fComponents.end(), component);
    if (it != fComponents.end()) fComponents.erase(it);
    component->FOwner = nullptr;
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    if (operation == opRemove && component) RemoveFreeNotification(component);
    NotifyOwnedComponents(component, operation);
}

void TComponent::NotifyOwnedComponents(TComponent* component, TOperation operation) {
    // A handler may free components of this owner; walk down and re-clamp each time.
    size_t i = fComponents.size();
    while (i > 0) {
        --i;
        fComponents[i]->Notification(component, operation);
        if (i > fComponents.size()) i = fComponents.size();
    }
}

void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    if (!FOwner || component->FOwner != FOwner) {
        if (std::find(fFreeNotifies.begin(), fFreeNotifies.end(), component) ==
            fFreeNotifies.end()) {
            fFreeNotifies.push_back(component);
            component->FreeNotification(this);
        }
    }
    IncludeState(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    RemoveNotification(component);
    component->RemoveNotification(this);
}

void TComponent::RemoveNotification(TComponent* component) {
    auto it = std::find(fFreeNotifies.begin(), fFreeNotifies.end(), component);
    if (it != fFreeNotifies.end()) fFreeNotifies.erase(it);
}

void TComponent::BeginLoading() {
    IncludeState(csLoading | csReading);
    for (TComponent* component : fComponents) component->BeginLoading();
}

void TComponent::EndLoading() {
    ClearReading();
    CallLoaded();
}

void TComponent::ClearReading() {
    ExcludeState(csReading);
    for (TComponent* component : fComponents) component->ClearReading();
}

void TComponent::CallLoaded() {
    // The owner first, as a reader that finished a whole tree would; a Loaded handler may
    // add or free components, so the walk is by index.
    Loaded();
    for (size_t i = 0; i < fComponents.size(); ++i) fComponents[i]->CallLoaded();
}

void TComponent::Loaded() {
    ExcludeState(csLoading);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    if (value)
        IncludeState(csDesigning);
    else
        ExcludeState(csDesigning);
    if (setChildren) {
        for (TComponent* component : fComponents) component->SetDesigning(value);
    }
}

}  // namespace platform
