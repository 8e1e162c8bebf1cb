// Linked into 32-bit programs only: declares the process's Windows bitness.
extern "C" {
extern const int platform_declared_bitness;
const int platform_declared_bitness = 32;
}
