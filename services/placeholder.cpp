// Keeps the services library non-empty until its first service lands.
namespace kox::services {
int libraryVersion() { return 1; }
}
