// Keeps this library non-empty until its first source lands.
namespace kox {
int placeholder_services_http() { return 0; }
}
