// The HTML viewer. See html_viewer.h.
#include "ui/win32/html_viewer.h"

#include <mshtml.h>
#include <ole2.h>

#include <cstring>

#include "platform/file_handle.h"
#include "platform/heap.h"
#include "ui/html_text.h"
#include "ui/win32/browser_site.h"
#include "ui/win32/html_page.h"

namespace {

// The window class shared by every viewer window; RegisterViewerClass registers it again on each
// ShowHtml, and a repeated registration simply fails.
constexpr char ViewerClassName[] = "KelHtmlClassName";
constexpr wchar_t BrowserProgramId[] = L"Shell.Explorer";
// The HTML document class {25336920-03F9-11CF-8FD0-00AA00686F13}. Without it
// the browser control can load no page.
constexpr CLSID HtmlDocumentClass = {
    0x25336920, 0x03F9, 0x11CF, {0x8F, 0xD0, 0x00, 0xAA, 0x00, 0x68, 0x6F, 0x13}};

// Whether the system's HTML engine can be created; asked once per process.
int htmlEngineState = -1;  // -1 not asked yet, 0 absent, 1 present

bool HtmlEngineAvailable() {
  // The answer is cached in htmlEngineState, so the document object is created at most once per
  // process, however many pages are shown.
  if (htmlEngineState < 0) {
    // A document object is created and dropped at once: the class may be
    // registered while the engine behind it is missing.
    IUnknown* document = nullptr;
    const HRESULT result = CoCreateInstance(HtmlDocumentClass, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IUnknown, reinterpret_cast<void**>(&document));
    // Presence needs both a success code and a non-null object; a successful result with a null
    // pointer still counts as absent.
    htmlEngineState = SUCCEEDED(result) && document != nullptr ? 1 : 0;
    if (document != nullptr) document->Release();
  }
  return htmlEngineState == 1;
}

// Converts in two passes through UTF-16: the first call measures the wide length, the second fills
// a heap buffer, and only then is UTF-8 written into `out`. Any failure, including output that
// does not fit in `outSize`, returns 0, which BuildHtmlPageWith treats as a failed conversion.
size_t SystemAnsiToUtf8(const char* text, size_t length, char* out, size_t outSize) {
  if (length == 0 || length > 0x7FFFFFF || outSize > 0x7FFFFFFF) return 0;
  const int wideUnits = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), nullptr, 0);
  if (wideUnits <= 0) return 0;
  auto* wide = static_cast<wchar_t*>(MemAlloc(static_cast<size_t>(wideUnits) * sizeof(wchar_t)));
  if (wide == nullptr) return 0;
  int written = 0;
  if (MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide, wideUnits) ==
      wideUnits) {
    written = WideCharToMultiByte(CP_UTF8, 0, wide, wideUnits, out, static_cast<int>(outSize),
                                  nullptr, nullptr);
  }
  MemFree(wide);
  return written > 0 ? static_cast<size_t>(written) : 0;
}

// UTF-8 pages everywhere but on Windows 95 before build 1998 (the first
// Windows 98), whose browser does not read them.
bool SystemReadsUtf8Pages() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof(version);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  // When the version cannot be read, UTF-8 pages are assumed.
  if (!GetVersionExA(&version)) return true;
#pragma GCC diagnostic pop
  // Only the low word of the build number is compared, and only on the Windows-family platform.
  // For example, build 1997 gets an ANSI page and build 1998 gets UTF-8; every NT-family system
  // gets UTF-8.
  return !(version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS &&
           (version.dwBuildNumber & 0xFFFF) < 1998);
}

void LoadPage(HtmlViewer& viewer) {
  if (viewer.browser == nullptr) return;
  VARIANT empty;
  VariantInit(&empty);
  BSTR blank = SysAllocString(L"about:blank");
  if (blank == nullptr) return;
  // Navigating to about:blank makes the browser create an empty document, which
  // LoadStreamIntoBrowser waits for and then fills from the stream.
  viewer.browser->Navigate(blank, &empty, &empty, &empty, &empty);
  SysFreeString(blank);

  const char* text = viewer.text;
  const bool looksHtml = LooksLikeHtml(text);
  const size_t blockBytes = HtmlBufferBytes(std::strlen(text));
  // GMEM_ZEROINIT gives BuildHtmlPage the zero-filled block it requires; those trailing zeros also
  // end the page inside the stream.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, blockBytes);
  if (block == nullptr) return;
  char* page = static_cast<char*>(GlobalLock(block));
  if (page == nullptr) {
    GlobalFree(block);
    return;
  }
  BuildHtmlPage(page, blockBytes, text, looksHtml);
  GlobalUnlock(block);
  // The stream spans the whole block: the page is followed by zero bytes,
  // which the browser reads as its end.
  IStream* stream = nullptr;
  // With TRUE the stream owns the block and frees it on its last Release. The block is freed by
  // hand only when no stream was made.
  if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)) || stream == nullptr) {
    GlobalFree(block);
    return;
  }
  // This is the only place loaded becomes true. ShowHtml reads it after window creation to decide
  // whether to fall back to plain text.
  viewer.loaded = LoadStreamIntoBrowser(viewer.browser, stream);
  stream->Release();
}

void SetUpBrowser(HtmlViewer& viewer, HWND host) {
  const uint32_t ntVersion = WinNtVersion();
  // The browser is set up only when WinNtVersion returns 0 or at least 5; otherwise loaded stays
  // false and the text appears as plain text.
  if (!(ntVersion == 0 || ntVersion >= 5)) return;
  if (!HtmlEngineAvailable()) return;
  viewer.site = BrowserSite::Create(host);
  if (viewer.site == nullptr) return;
  // The results of these steps are not checked one by one: a failure anywhere leaves GetControl
  // null, and the viewer then has no browser.
  viewer.site->CreateControl(BrowserProgramId);
  viewer.site->ActivateControl(true);
  viewer.site->UiActivateControl();
  if (IUnknown* control = viewer.site->GetControl()) {
    if (SUCCEEDED(control->QueryInterface(IID_IWebBrowser2,
                                          reinterpret_cast<void**>(&viewer.browser))) &&
        viewer.browser != nullptr) {
      viewer.browser->put_Offline(VARIANT_TRUE);
    } else {
      // QueryInterface may leave a value in the pointer on failure. Clearing it makes LoadPage
      // return at once and WM_DESTROY skip the Release.
      viewer.browser = nullptr;
    }
    control->Release();
  }
  LoadPage(viewer);
}

LRESULT CALLBACK ViewerWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_NCCREATE is the first message that carries the HtmlViewer pointer from CreateWindowExA.
  // Messages that arrive before it find no viewer and go only to DefWindowProcA.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* viewer = reinterpret_cast<HtmlViewer*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (viewer != nullptr) {
    switch (message) {
      case WM_CREATE:
        SetUpBrowser(*viewer, window);
        break;
      case WM_SIZE:
        if (viewer->site != nullptr) {
          const RECT rect = {0, 0, LOWORD(lParam), HIWORD(lParam)};
          viewer->site->ResizeControl(rect);
        }
        break;
      case WM_DESTROY:
        // The browser interface is a reference onto the control, so it is released before the site
        // closes and drops the control itself.
        if (viewer->browser != nullptr) {
          viewer->browser->Release();
          viewer->browser = nullptr;
        }
        if (viewer->site != nullptr) {
          viewer->site->CloseControl();
          viewer->site->Release();
          viewer->site = nullptr;
        }
        break;
      default:
        break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterViewerClass(HINSTANCE instance) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  windowClass.lpfnWndProc = ViewerWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  windowClass.lpszClassName = ViewerClassName;
  RegisterClassExA(&windowClass);  // fails harmlessly when it exists already
}

// Shows `text` as plain text in the placeholder: the HTML form of a plain
// text first (so both kinds of text render alike), then the tags dropped.
void ShowPlainText(HWND placeholder, const char* text) {
  const size_t length = std::strlen(text);
  // HtmlBufferBytes(length) leaves room for PlainTextToHtml to grow the text in place. The copy
  // includes the terminator.
  char* buffer = static_cast<char*>(MemAlloc(HtmlBufferBytes(length)));
  if (buffer == nullptr) return;
  std::memcpy(buffer, text, length + 1);
  if (!LooksLikeHtml(buffer)) PlainTextToHtml(buffer);
  // HtmlToPlainText returns a new heap string, which is freed once the placeholder has taken its
  // own copy.
  char* plain = HtmlToPlainText(buffer);
  SetWindowTextA(placeholder, plain);
  MemFree(plain);
  MemFree(buffer);
}

}  // namespace

size_t BuildHtmlPage(char* block, size_t blockSize, const char* text, bool looksHtml) {
  return BuildHtmlPageWith(block, blockSize, text, looksHtml, SystemReadsUtf8Pages(),
                           SystemAnsiToUtf8);
}

bool LoadStreamIntoBrowser(IWebBrowser2* browser, IStream* stream) {
  const DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  for (;;) {
    // get_Document may succeed (S_FALSE) without a document while the
    // browser is still loading: only a non-null document counts.
    if (SUCCEEDED(browser->get_Document(&document)) && document != nullptr) break;
    document = nullptr;
    // Unsigned subtraction keeps the timeout correct across a GetTickCount wraparound.
    if (GetTickCount() - start > DocumentWaitMs) break;
    MSG message;
    // Dispatching messages during the wait lets the browser finish loading about:blank on this
    // thread.
    if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } else {
      Sleep(1);
    }
  }
  if (document == nullptr) return false;
  bool loaded = false;
  IPersistStreamInit* persist = nullptr;
  if (SUCCEEDED(document->QueryInterface(IID_IPersistStreamInit,
                                         reinterpret_cast<void**>(&persist))) &&
      persist != nullptr) {
    // The document is reset with InitNew, and only Load's result decides whether the page counts
    // as loaded.
    persist->InitNew();
    loaded = SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

HtmlViewer::~HtmlViewer() {
  // DestroyWindow runs WM_DESTROY, which releases the browser and the site, before OLE is shut
  // down.
  if (window != nullptr && IsWindow(window)) DestroyWindow(window);
  if (oleReady) OleUninitialize();
}

void ShowHtml(HtmlViewer& viewer, HINSTANCE instance, HWND placeholder, const char* text) {
  if (placeholder == nullptr || text == nullptr) return;
  if (!viewer.oleReady) {
    // OLE is initialized on the first ShowHtml for this viewer; the destructor balances it.
    OleInitialize(nullptr);
    viewer.oleReady = true;
  }
  viewer.loaded = false;
  ShowWindow(placeholder, SW_HIDE);
  RegisterViewerClass(instance);
  viewer.instance = instance;
  viewer.text = text;

  HWND parent = GetParent(placeholder);
  RECT rect;
  GetWindowRect(placeholder, &rect);
  // The placeholder's screen rectangle is mapped into parent coordinates. The viewer window takes
  // the same place, one pixel in from the left and right edges.
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  // Destroying an older viewer window first releases its browser and site through WM_DESTROY
  // before a new site is made.
  if (viewer.window != nullptr) {
    DestroyWindow(viewer.window);
    viewer.window = nullptr;
  }
  // The browser set-up and the page load run inside this creation (WM_CREATE).
  viewer.window = CreateWindowExA(0, ViewerClassName, nullptr, WS_CHILD, rect.left + 1, rect.top,
                                  rect.right - rect.left - 2, rect.bottom - rect.top, parent,
                                  nullptr, instance, &viewer);
  if (viewer.window != nullptr) {
    ShowWindow(viewer.window, SW_SHOW);
    UpdateWindow(viewer.window);
  }
  // The page is false here when there was no engine, no control or no loaded page, or when the
  // window was not created. In each case the viewer window goes away and the placeholder shows the
  // plain form of the text.
  if (!viewer.loaded) {
    if (viewer.window != nullptr) {
      DestroyWindow(viewer.window);
      viewer.window = nullptr;
    }
    ShowWindow(placeholder, SW_SHOW);
    ShowPlainText(placeholder, text);
  }
  // The text is read only while the window is being created, so the pointer is not kept past this
  // call.
  viewer.text = nullptr;
}

void HideHtml(HtmlViewer& viewer) {
  // Destroying the window releases the browser and the site through WM_DESTROY; the placeholder
  // stays hidden.
  if (viewer.window != nullptr) {
    DestroyWindow(viewer.window);
    viewer.window = nullptr;
  }
}
