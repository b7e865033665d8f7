// Runs one install (or uninstall, or recovery) for the kill tests and lets
// the test kill it at a chosen moment: at the Nth report of the run it says
// "stop" and waits to be killed. With N = 0 it runs to the end and prints
// how many reports it made.
//
//   engine_kill_child <game> <container folder> <temporary folder> <package> <N>
//   engine_kill_child <game> <container folder> <temporary folder> <package or container> <N> <run>
//
// <run> is "install", "uninstall" (of the container) or "recover" (what runs
// that died left in the container folder).
//
// With the sixth argument every call that changes a file or a folder's names,
// cuts a file or syncs one (rename, unlink, mkdir, rmdir, ftruncate, fsync,
// fdatasync) is a report too, made just before the call: a kill there falls
// between any two steps of the run on disk.

#include "installer/installengine.h"
#include "installer/journal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

long g_stopAt = 0;
long g_reports = 0;
bool g_stepsReport = false;

void report()
{
    if (++g_reports != g_stopAt)
        return;
    std::fputs("stop\n", stdout);
    std::fflush(stdout);
    for (;;)
        ::pause();
}

void step()
{
    if (g_stepsReport)
        report();
}

// The next definition of `name` after this program's own: the C library's.
template <typename Function> Function real(const char *name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

class StoppingObserver : public EngineObserver
{
public:
    void logLine(const QString &) override { report(); }
    void progressPosition(int) override { report(); }
};

} // namespace

// Every caller in the process, the Qt library included, reaches these first.
extern "C" {

int rename(const char *from, const char *to) noexcept
{
    step();
    static const auto call = real<int (*)(const char *, const char *)>("rename");
    return call(from, to);
}

int renameat(int fromFolder, const char *from, int toFolder, const char *to) noexcept
{
    step();
    static const auto call = real<int (*)(int, const char *, int, const char *)>("renameat");
    return call(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char *from, int toFolder, const char *to, unsigned int flags) noexcept
{
    step();
    static const auto call = real<int (*)(int, const char *, int, const char *, unsigned int)>("renameat2");
    return call(fromFolder, from, toFolder, to, flags);
}

int unlink(const char *path) noexcept
{
    step();
    static const auto call = real<int (*)(const char *)>("unlink");
    return call(path);
}

int unlinkat(int folder, const char *path, int flags) noexcept
{
    step();
    static const auto call = real<int (*)(int, const char *, int)>("unlinkat");
    return call(folder, path, flags);
}

int mkdir(const char *path, mode_t mode) noexcept
{
    step();
    static const auto call = real<int (*)(const char *, mode_t)>("mkdir");
    return call(path, mode);
}

int rmdir(const char *path) noexcept
{
    step();
    static const auto call = real<int (*)(const char *)>("rmdir");
    return call(path);
}

int ftruncate(int descriptor, off_t length) noexcept
{
    step();
    static const auto call = real<int (*)(int, off_t)>("ftruncate");
    return call(descriptor, length);
}

int ftruncate64(int descriptor, off64_t length) noexcept
{
    return ftruncate(descriptor, length);
}

int fsync(int descriptor)
{
    step();
    static const auto call = real<int (*)(int)>("fsync");
    return call(descriptor);
}

int fdatasync(int descriptor)
{
    step();
    static const auto call = real<int (*)(int)>("fdatasync");
    return call(descriptor);
}

} // extern "C"

int main(int argc, char **argv)
{
    if (argc != 6 && argc != 7)
        return 2;
    g_stopAt = std::strtol(argv[5], nullptr, 10);
    const char *run = argc == 7 ? argv[6] : "install";
    StoppingObserver observer;
    InstallEngine engine(observer);
    const EngineFolders folders{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])};
    const QString path = QString::fromLocal8Bit(argv[4]);
    g_stepsReport = argc == 7;
    try {
        if (std::strcmp(run, "uninstall") == 0)
            engine.uninstallmod(folders, path);
        else if (std::strcmp(run, "recover") == 0)
            recoverInterruptedRuns(folders.yilDir);
        else
            engine.installmod(folders, path, QStringLiteral("General"));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    g_stepsReport = false;
    std::printf("reports %ld\n", g_reports);
    return 0;
}
