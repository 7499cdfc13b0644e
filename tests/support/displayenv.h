#pragma once

#include <QProcessEnvironment>
#include <QString>

// The environment of a child a test starts on an X display: the graphics set-up
// the tool gives itself at start (raster painting, no OpenGL integration), so
// that the child loads the same libraries as the tool does and a test's verdict
// (a leak report in the sanitizer build, say) does not depend on which OpenGL or
// Wayland libraries happen to be installed on the machine.
namespace testenv {

inline void useToolGraphics(QProcessEnvironment& env)
{
    if (!env.contains(QStringLiteral("QT_XCB_GL_INTEGRATION")))
        env.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
}

} // namespace testenv
