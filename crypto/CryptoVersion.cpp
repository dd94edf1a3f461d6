// Placeholder translation unit so the cipher library target always has a source.
namespace pandrel::crypto {
int LibraryRevision() { return 1; }
}  // namespace pandrel::crypto
