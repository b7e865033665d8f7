// Keeps this library non-empty until its first source lands.
namespace kox {
int placeholder_app_download() { return 0; }
}
