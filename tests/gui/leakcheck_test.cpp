// Built into the sanitizer suite only: a leak of our own must still fail a
// window test with the leak suppressions of tools/lsan.supp in place. The
// program starts like every window test (Qt, its GL context, the web engine)
// and leaks one block; CTest passes it only when LeakSanitizer reports that
// block, from the function below, and nothing else.
#include <cstring>
#include <gtest/gtest.h>

namespace {

__attribute__((noinline)) char *leakOnPurpose()
{
    char *block = new char[4096];
    std::memset(block, 1, 4096);
    return block;
}

} // namespace

TEST(LeakCheck, AnOwnLeakIsReported)
{
    char *volatile block = leakOnPurpose();
    block = nullptr;
    SUCCEED();
}
