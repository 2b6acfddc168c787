#pragma once

#include <QApplication>

// Fuzz targets run the real widgets on Qt's offscreen platform; the
// application object lives for the whole run.
inline void startOffscreenApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication app(argc, argv);
}
