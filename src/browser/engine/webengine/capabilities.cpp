#include "browser/engine/capabilities.h"

#include <QtGlobal>

#include <csignal>

namespace browser::engine {

const Capabilities &capabilities()
{
    static const Capabilities webengine = [] {
        Capabilities c;
        c.crashSignal = SIGSEGV;
        c.killedToldAs = QStringLiteral("was killed");
        // Its configuration dump, and what Qt says about the missing OpenGL: up to 6.7 when
        // the engine starts, from 6.8 on when it probes OpenGL and Vulkan for the GPU's vendor.
#if QT_VERSION >= QT_VERSION_CHECK(6, 11, 0)
        // "GPUInfo not initialized" comes at a GPU update, not at every start.
        c.loggingAtStart = {"OpenGL context", "QRhiGles2", "offscreen surface", "RHI for backend"};
        c.loggingElsewhere = {"graphics backend", "Vulkan instance", "GPU vendor",
                              "GPUInfo not initialized"};
#elif QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        c.loggingAtStart = {"OpenGL context", "QRhiGles2", "offscreen surface", "Vulkan instance",
                            "GPU vendor"};
        c.loggingElsewhere = {"graphics backend", "RHI for backend", "GPUInfo not initialized"};
#else
        c.loggingAtStart = {"OpenGL context", "graphics backend"};
        c.loggingElsewhere = {"QRhiGles2", "offscreen surface", "Vulkan instance", "GPU vendor",
                              "RHI for backend", "GPUInfo not initialized"};
#endif
        c.loggingAtStart.append("qt.webenginecontext");
        c.panesMemoryGoal = "< 200 MiB";
        return c;
    }();
    return webengine;
}

} // namespace browser::engine
