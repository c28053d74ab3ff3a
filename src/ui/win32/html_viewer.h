// HtmlViewer: shows a text over a placeholder control of a dialog, in the
// system's browser control when it can be used, else as plain text in the
// placeholder itself.
//
// The viewer lays a child window of its own (class "KelHtmlClassName") over
// the placeholder and hosts the browser there through a BrowserSite. The page
// never comes from a file or the network: the browser is sent to
// "about:blank", put offline and loaded from a stream over a memory block
// (BuildHtmlPage). When anything on that way fails (no control, no document
// within 10 seconds, a failing load) the viewer removes its window, shows the
// placeholder again and puts HtmlToPlainText of the text into it.
//
// A browser whose document never arrives is never used: without a document
// the load is not attempted. A system without an HTML engine (Wine without
// Gecko, for one) is recognised before the browser is created, so the
// fallback comes at once instead of after the 10-second wait.
#pragma once

#include <windows.h>
#include <exdisp.h>

class BrowserSite;

struct HtmlViewer {
  HINSTANCE instance = nullptr;  // the module that registered the window class
  HWND window = nullptr;         // the viewer's own child window
  BrowserSite* site = nullptr;   // one reference held
  IWebBrowser2* browser = nullptr;  // one reference held
  const char* text = nullptr;    // borrowed, valid during ShowHtml only
  bool oleReady = false;         // this viewer initialised OLE
  bool loaded = false;           // the last ShowHtml got the page into the browser

  HtmlViewer() = default;
  HtmlViewer(const HtmlViewer&) = delete;
  HtmlViewer& operator=(const HtmlViewer&) = delete;
  ~HtmlViewer();
};

void ShowHtml(HtmlViewer& viewer, HINSTANCE instance, HWND placeholder, const char* text);
void HideHtml(HtmlViewer& viewer);

// Waits up to DocumentWaitMs for the browser's document, taking waiting
// messages meanwhile, then loads `stream` into it. False without a document
// or when the load fails.
constexpr DWORD DocumentWaitMs = 10000;
bool LoadStreamIntoBrowser(IWebBrowser2* browser, IStream* stream);
