// Symbol visibility of the library's public surface. This and storage/Platform.h
// are the only places that know which platform we are built for.
#ifndef MP4KIT_MP4EXPORT_H
#define MP4KIT_MP4EXPORT_H

#if defined(_WIN32)
#if defined(MP4KIT_BUILDING_DLL)
#define MP4KIT_API __declspec(dllexport)
#elif defined(MP4KIT_STATIC)
#define MP4KIT_API
#else
#define MP4KIT_API __declspec(dllimport)
#endif
#else
#define MP4KIT_API __attribute__((visibility("default")))
#endif

#endif
