// Keeps this library non-empty until its first source lands.
namespace kox {
int placeholder_chat() { return 0; }
}
