// What only Qt WebEngine has, for the tests that look at it.
#pragma once

#ifdef TORVELLE_ENGINE_WEBENGINE

#include "slots/engine/webengine/webengineview.h"
#include "slots/pane.h"

#include <QWebEnginePage>

inline QWebEnginePage *qtPage(refresh::Pane &pane)
{
    return static_cast<refresh::engine::WebEngineView *>(pane.view())->qtPage();
}

#endif
