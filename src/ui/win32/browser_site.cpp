// The browser control's site. See browser_site.h.
#include "ui/win32/browser_site.h"

#include <new>

#include "platform/heap.h"

// The object lives in MemAlloc memory built with placement new, so Release has to run the
// destructor and call MemFree rather than use delete. Create returns null when the allocation
// fails.
BrowserSite* BrowserSite::Create(HWND host) {
  void* memory = MemAlloc(sizeof(BrowserSite));
  if (memory == nullptr) return nullptr;
  return new (memory) BrowserSite(host);
}

BrowserSite::BrowserSite(HWND host) : hostWindow(host) {}

// Releases the control reference if CloseControl did not already drop it.
BrowserSite::~BrowserSite() {
  if (control != nullptr) control->Release();
}

// CLSIDFromString accepts a braced CLSID or a ProgID. The control then gets this object as its
// client site and is started empty through IPersistStreamInit::InitNew. If a later step fails, the
// created control stays held until CloseControl or the destructor releases it.
bool BrowserSite::CreateControl(const wchar_t* programId) {
  CLSID classId;
  if (FAILED(CLSIDFromString(const_cast<LPOLESTR>(programId), &classId))) return false;
  if (FAILED(CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IUnknown, reinterpret_cast<void**>(&control))) ||
      control == nullptr) {
    // CoCreateInstance does not promise a null output on failure, so the pointer is cleared before
    // returning.
    control = nullptr;
    return false;
  }
  IOleObject* object = nullptr;
  if (FAILED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object))))
    return false;
  // The static_cast picks the IOleClientSite base out of the several COM interfaces this class
  // implements.
  const HRESULT siteSet = object->SetClientSite(static_cast<IOleClientSite*>(this));
  object->Release();
  if (FAILED(siteSet)) return false;
  IPersistStreamInit* persist = nullptr;
  if (FAILED(control->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist))))
    return false;
  const HRESULT started = persist->InitNew();
  persist->Release();
  return SUCCEEDED(started);
}

// With withPosition, the rectangle last stored by ResizeControl is passed as the position;
// otherwise none is passed.
void BrowserSite::DoVerb(LONG verb, bool withPosition) {
  if (control == nullptr) return;
  IOleObject* object = nullptr;
  if (FAILED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) return;
  object->DoVerb(verb, nullptr, static_cast<IOleClientSite*>(this), 0, hostWindow,
                 withPosition ? &controlRect : nullptr);
  object->Release();
}

// Showing activates the control in place first, then shows it. Hiding needs no rectangle.
void BrowserSite::ActivateControl(bool show) {
  if (show) {
    DoVerb(OLEIVERB_INPLACEACTIVATE, true);
    DoVerb(OLEIVERB_SHOW, true);
  } else {
    DoVerb(OLEIVERB_HIDE, false);
  }
}

void BrowserSite::UiActivateControl() { DoVerb(OLEIVERB_UIACTIVATE, true); }

void BrowserSite::ResizeControl(const RECT& rect) {
  // The rectangle is stored even when no control exists yet, so a later DoVerb with a position
  // uses it.
  controlRect = rect;
  if (control == nullptr) return;
  IOleInPlaceObject* inPlace = nullptr;
  if (FAILED(control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace))))
    return;
  inPlace->SetObjectRects(&controlRect, &controlRect);
  inPlace->Release();
}

// The caller receives its own reference and must Release it. The result is null when no control
// exists.
IUnknown* BrowserSite::GetControl() {
  if (control != nullptr) control->AddRef();
  return control;
}

// The control is closed without saving and detached from this site, then deactivated in place.
// Finally the site's own reference is dropped.
void BrowserSite::CloseControl() {
  if (control == nullptr) return;
  IOleObject* object = nullptr;
  if (SUCCEEDED(control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object)))) {
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    object->Release();
  }
  IOleInPlaceObject* inPlace = nullptr;
  if (SUCCEEDED(
          control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace)))) {
    inPlace->UIDeactivate();
    inPlace->InPlaceDeactivate();
    inPlace->Release();
  }
  control->Release();
  control = nullptr;
}

// --- IUnknown ---

STDMETHODIMP BrowserSite::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  // IUnknown yields the IOleClientSite pointer, so every query for it returns the same identity.
  // Each success adds a reference for the caller.
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
    *out = static_cast<IOleClientSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceSite)) {
    *out = static_cast<IOleInPlaceSite*>(this);
  } else if (IsEqualIID(iid, IID_IOleInPlaceFrame)) {
    *out = static_cast<IOleInPlaceFrame*>(this);
  } else if (IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
  } else {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

STDMETHODIMP_(ULONG) BrowserSite::AddRef() { return static_cast<ULONG>(++refCount); }

STDMETHODIMP_(ULONG) BrowserSite::Release() {
  // The count is copied before the object may be freed, because no member can be read after
  // MemFree.
  const LONG left = --refCount;
  if (left == 0) {
    this->~BrowserSite();
    MemFree(this);
  }
  return static_cast<ULONG>(left);
}

// --- IOleClientSite ---

STDMETHODIMP BrowserSite::SaveObject() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetMoniker(DWORD, DWORD, IMoniker**) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetContainer(IOleContainer** container) {
  if (container != nullptr) *container = nullptr;
  return E_NOINTERFACE;
}
STDMETHODIMP BrowserSite::ShowObject() { return S_OK; }
STDMETHODIMP BrowserSite::OnShowWindow(BOOL) { return S_OK; }
STDMETHODIMP BrowserSite::RequestNewObjectLayout() { return E_NOTIMPL; }

// --- IOleWindow ---

STDMETHODIMP BrowserSite::GetWindow(HWND* window) {
  if (window == nullptr) return E_POINTER;
  // Once the host window is gone, the call returns S_FALSE and leaves *window untouched.
  if (!IsWindow(hostWindow)) return S_FALSE;
  *window = hostWindow;
  return S_OK;
}
STDMETHODIMP BrowserSite::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

// --- IOleInPlaceSite ---

STDMETHODIMP BrowserSite::CanInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnInPlaceActivate() { return S_OK; }
STDMETHODIMP BrowserSite::OnUIActivate() { return S_OK; }

// This object also acts as the frame and adds a reference for the caller. There is no separate
// document window. Position and clip are both the host's whole client area, not controlRect.
STDMETHODIMP BrowserSite::GetWindowContext(IOleInPlaceFrame** frame,
                                           IOleInPlaceUIWindow** document, LPRECT position,
                                           LPRECT clip, LPOLEINPLACEFRAMEINFO frameInfo) {
  if (frame != nullptr) {
    *frame = static_cast<IOleInPlaceFrame*>(this);
    AddRef();
  }
  if (document != nullptr) *document = nullptr;
  RECT client = {0, 0, 0, 0};
  GetClientRect(hostWindow, &client);
  if (position != nullptr) *position = client;
  if (clip != nullptr) *clip = client;
  if (frameInfo != nullptr) {
    frameInfo->cb = sizeof(OLEINPLACEFRAMEINFO);
    frameInfo->fMDIApp = FALSE;
    frameInfo->hwndFrame = hostWindow;
    frameInfo->haccel = nullptr;
    frameInfo->cAccelEntries = 0;
  }
  return S_OK;
}

STDMETHODIMP BrowserSite::Scroll(SIZE) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnUIDeactivate(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnInPlaceDeactivate() { return S_OK; }
STDMETHODIMP BrowserSite::DiscardUndoState() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::DeactivateAndUndo() { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::OnPosRectChange(LPCRECT) { return S_OK; }

// --- IOleInPlaceUIWindow and IOleInPlaceFrame ---

STDMETHODIMP BrowserSite::GetBorder(LPRECT) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RequestBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetBorderSpace(LPCBORDERWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) {
  return E_NOTIMPL;
}
STDMETHODIMP BrowserSite::InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetMenu(HMENU, HOLEMENU, HWND) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::RemoveMenus(HMENU) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::SetStatusText(LPCOLESTR) { return S_OK; }
STDMETHODIMP BrowserSite::EnableModeless(BOOL) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::TranslateAccelerator(LPMSG, WORD) { return S_OK; }

// --- IDispatch ---

STDMETHODIMP BrowserSite::GetTypeInfoCount(UINT*) { return E_NOTIMPL; }
STDMETHODIMP BrowserSite::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
// The first requested name is marked unknown. Together with Invoke, this means calls through the
// site's IDispatch find no members.
STDMETHODIMP BrowserSite::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) {
  if (ids != nullptr) ids[0] = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}
STDMETHODIMP BrowserSite::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                 UINT*) {
  return DISP_E_MEMBERNOTFOUND;
}
