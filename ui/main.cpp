#include "mainwindow.h"
#include "pulseoutput.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char *argv[])
{
    const auto set = [](const char *name) { const char *v = std::getenv(name); return v && *v; };
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "clipseq: no graphical display to open a window on (neither DISPLAY nor "
                             "WAYLAND_DISPLAY is set). Start it from a desktop session.\n");
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("clipseq"));
    QApplication::setDesktopFileName(QStringLiteral("clipseq"));

    PulseOutput output; // outlives the window, whose player may still be sounding
    MainWindow window(output);
    window.resetQueueAndLoadPhraseLists();
    window.show();
    return QApplication::exec();
}
