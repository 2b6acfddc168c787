#pragma once

#include <QApplication>

#include <cstdio>
#include <cstdlib>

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

// Ends the run with the failed check's place, so that libFuzzer keeps the
// input that broke it.
[[noreturn]] inline void failCheck(const char *file, int line, const char *condition)
{
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}
#define CHECK(condition) ((condition) ? void() : failCheck(__FILE__, __LINE__, #condition))
