#include "browser/engine/capabilities.h"

#include <csignal>

namespace browser::engine {

const Capabilities &capabilities()
{
    static const Capabilities webengine = [] {
        Capabilities c;
        c.crashSignal = SIGSEGV;
        c.killedToldAs = QStringLiteral("was killed");
        return c;
    }();
    return webengine;
}

} // namespace browser::engine
