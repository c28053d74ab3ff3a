// The OLE site that hosts the system's browser control ("Shell.Explorer") in
// a viewer window: the only object of the module that implements system
// interfaces. One object answers as IOleClientSite, IOleInPlaceSite,
// IOleInPlaceFrame and IDispatch; the four share one reference count, and the
// object deletes itself when the count reaches zero.
//
// The site answers only what in-place activation needs (its window, the
// frame, the position); every other request is refused with E_NOTIMPL, so
// the control never gets menus, tool space, status text or scripting
// callbacks from the module.
#pragma once

#include <windows.h>
#include <ocidl.h>
#include <ole2.h>

class BrowserSite final : public IOleClientSite,
                          public IOleInPlaceSite,
                          public IOleInPlaceFrame,
                          public IDispatch {
 public:
  // A new site on the module heap with one reference, held by the caller;
  // null when memory ran out.
  static BrowserSite* Create(HWND hostWindow);

  // --- Operations of the viewer ---
  // Creates the control from a program id, hands it this site and starts it
  // empty. False when any step fails.
  bool CreateControl(const wchar_t* programId);
  void ActivateControl(bool show);
  void UiActivateControl();
  void ResizeControl(const RECT& rect);
  // The control with one more reference, or null.
  IUnknown* GetControl();
  void CloseControl();

  // --- IUnknown (shared by all four interfaces) ---
  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  // --- IOleClientSite ---
  STDMETHODIMP SaveObject() override;
  STDMETHODIMP GetMoniker(DWORD, DWORD, IMoniker**) override;
  STDMETHODIMP GetContainer(IOleContainer** container) override;
  STDMETHODIMP ShowObject() override;
  STDMETHODIMP OnShowWindow(BOOL) override;
  STDMETHODIMP RequestNewObjectLayout() override;

  // --- IOleWindow (of IOleInPlaceSite and IOleInPlaceFrame) ---
  STDMETHODIMP GetWindow(HWND* window) override;
  STDMETHODIMP ContextSensitiveHelp(BOOL) override;

  // --- IOleInPlaceSite ---
  STDMETHODIMP CanInPlaceActivate() override;
  STDMETHODIMP OnInPlaceActivate() override;
  STDMETHODIMP OnUIActivate() override;
  STDMETHODIMP GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                LPRECT position, LPRECT clip,
                                LPOLEINPLACEFRAMEINFO frameInfo) override;
  STDMETHODIMP Scroll(SIZE) override;
  STDMETHODIMP OnUIDeactivate(BOOL) override;
  STDMETHODIMP OnInPlaceDeactivate() override;
  STDMETHODIMP DiscardUndoState() override;
  STDMETHODIMP DeactivateAndUndo() override;
  STDMETHODIMP OnPosRectChange(LPCRECT) override;

  // --- IOleInPlaceUIWindow and IOleInPlaceFrame ---
  STDMETHODIMP GetBorder(LPRECT) override;
  STDMETHODIMP RequestBorderSpace(LPCBORDERWIDTHS) override;
  STDMETHODIMP SetBorderSpace(LPCBORDERWIDTHS) override;
  STDMETHODIMP SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override;
  STDMETHODIMP InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override;
  STDMETHODIMP SetMenu(HMENU, HOLEMENU, HWND) override;
  STDMETHODIMP RemoveMenus(HMENU) override;
  STDMETHODIMP SetStatusText(LPCOLESTR) override;
  STDMETHODIMP EnableModeless(BOOL) override;
  STDMETHODIMP TranslateAccelerator(LPMSG, WORD) override;

  // --- IDispatch ---
  STDMETHODIMP GetTypeInfoCount(UINT*) override;
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      UINT*) override;

 private:
  explicit BrowserSite(HWND hostWindow);
  ~BrowserSite();
  void DoVerb(LONG verb, bool withPosition);

  LONG refCount = 1;
  HWND hostWindow;
  IUnknown* control = nullptr;  // one reference held
  RECT controlRect = {0, 0, 0, 0};
};
