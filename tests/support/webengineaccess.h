// What only Qt WebEngine has, for the tests that look at it.
#pragma once

#ifdef TORVELLE_ENGINE_WEBENGINE

#include "browser/engine/webengine/webengineview.h"
#include "browser/pane.h"

#include <QWebEnginePage>

inline QWebEnginePage *qtPage(browser::Pane &pane)
{
    return static_cast<browser::engine::WebEngineView *>(pane.view())->qtPage();
}

#endif
