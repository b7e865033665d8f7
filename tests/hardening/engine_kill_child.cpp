// Runs one install for engine_kill_test and lets the test kill it at a
// chosen moment: at the Nth report of the run it says "stop" and waits to be
// killed. With N = 0 it runs to the end and prints how many reports it made.
//
//   engine_kill_child <game> <container folder> <temporary folder> <package> <N>

#include "installer/installengine.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

class StoppingObserver : public EngineObserver
{
public:
    explicit StoppingObserver(long stopAt) : m_stopAt(stopAt) {}

    long reports() const { return m_reports; }

    void logLine(const QString &) override { report(); }
    void progressPosition(int) override { report(); }

private:
    void report()
    {
        if (++m_reports != m_stopAt)
            return;
        std::fputs("stop\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    }

    long m_stopAt;
    long m_reports = 0;
};

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6)
        return 2;
    StoppingObserver observer(std::strtol(argv[5], nullptr, 10));
    InstallEngine engine(observer);
    const EngineFolders folders{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                QString::fromLocal8Bit(argv[3])};
    try {
        engine.installmod(folders, QString::fromLocal8Bit(argv[4]), QStringLiteral("General"));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::printf("reports %ld\n", observer.reports());
    return 0;
}
