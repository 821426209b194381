// Anchors the shared precompiled header (cmake/pch.h); it builds no code of its own.
