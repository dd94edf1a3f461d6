// Placeholder translation unit so the engine target always has a source.
namespace pandrel::archive {
int EngineRevision() { return 1; }
}  // namespace pandrel::archive
