// File_Export and File_Import: one stream of container data to a new file, and
// a file into new container data (a JPEG or GIF image with its pixel size, or a
// plain file).
#include "hostbridge/Plugin_filefunc_fm7.h"

#include "files/Plugin_filefunc.h"

#include "core/PathModel.h"
#include "core/Plugin_common.h"
#include "core/Plugin_debug.h"
#include "platform/os/DriveMap.h"
#include "platform/os/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace {

constexpr uint64_t kCopyBufferSize = 4096;

// Stream types the export knows, in the order they are tried, with the
// extensions (upper case) that already fit and the one appended otherwise.
struct ExportType {
    const char* type;
    const char* fits[2];
    const char* append; // null: any name fits
};
const ExportType kExportTypes[] = {
    {"JPEG", {"JPG", "JPEG"}, ".jpg"},  {"GIFf", {"GIF", nullptr}, ".gif"},
    {"EPS ", {"EPS", nullptr}, ".eps"}, {"PICT", {"PCT", "PICT"}, ".pct"},
    {"PNG ", {"PNG", nullptr}, ".png"}, {"BMP ", {"BMP", nullptr}, ".bmp"},
    {"PDF ", {"PDF", nullptr}, ".pdf"}, {"snd ", {"SND", nullptr}, ".snd"},
    {"XMLO", {"XML", nullptr}, ".xml"}, {"FILE", {nullptr, nullptr}, nullptr},
};

const ExportType* FindExportType(const std::string& type) {
    for (const ExportType& t : kExportTypes)
        if (type == t.type) return &t;
    return nullptr;
}

// The extension to append to a name whose extension is `ext`; empty when the
// name fits the type.
std::string ExtensionToAppend(const ExportType& type, const std::string& ext) {
    if (!type.append) return {};
    for (const char* fit : type.fits)
        if (fit && ext == fit) return {};
    return type.append;
}

bool FindText(clsMultiVar& parms, const char* name, std::string& text) {
    VarContainer::iterator it;
    if (!parms.FindVar(name, it)) return false;
    text = it->ToString();
    return true;
}

fmx::QuadChar Code(const std::string& four) {
    return fmx::QuadChar(four[0], four[1], four[2], four[3]);
}

// Copies the stream into the new file. Answers the failure text, empty when
// every byte reached the disk.
std::string CopyStream(const fmx::BinaryData& container, int32_t index, clsBufferedFileStream& file,
                       char* buffer, const std::string& windowsPath) {
    try {
        const uint64_t size = container.GetSize(index);
        for (uint64_t offset = 0; offset < size; offset += kCopyBufferSize) {
            const uint64_t count = std::min(kCopyBufferSize, size - offset);
            int32_t err;
            try {
                err = container.GetData(index, offset, count, buffer);
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception&) {
                err = -1;
            }
            if (err != 0)
                return "ERROR: File_Export: Could not read the data from the container, so nothing "
                       "was exported.";
            file.Write(buffer, static_cast<int64_t>(count));
        }
        file.Close();
    } catch (const EFileStreamError& e) {
        return "ERROR: File_Export: Could not write the exported file: " + windowsPath +
               "; WinError: " + os::FsErrorText(e.ErrorCode());
    }
    return {};
}

} // namespace

std::string DoFileExport(const fmx::BinaryData& container, clsMultiVar& parms) {
    clsDebugObject dbg("DoFileExport");
    std::string answer, text;
    XFileSpec spec;
    if (!FindText(parms, "path", text)) {
        answer = "ERROR: File_Export: You must specify the Path to export the file to ('path' "
                 "parameter).";
    } else {
        // A refused text (a missing drive, a name Windows cannot hold) has no
        // path to show: its reason is the answer.
        if (!spec.SetPath(text) && !spec.Components())
            answer = "ERROR: File_Export: " + spec.GetLastError();
        else if (!spec.CheckFolder(""))
            answer = spec.PathUnusable() ? "ERROR: File_Export: " + spec.GetLastError()
                                         : "ERROR: File_Export: Folder does not exist: " +
                                               spec.GetPath(kPathWindows, true);
    }
    std::string fileName;
    if (answer.empty() && !FindText(parms, "filename", fileName))
        answer = "ERROR: File_Export: You must specify a FileName for the exported file "
                 "('filename' parameter).";
    // The name stays in the folder: one name, no step, nothing Windows refuses.
    if (answer.empty() && !fileName.empty() && !spec.CheckNewName(fileName))
        answer = "ERROR: File_Export: " + spec.GetLastError();
    std::string requested;
    if (answer.empty() && FindText(parms, "reqtype", text)) {
        requested = Trim(text);
        if (!requested.empty() && requested.size() < 4) requested.resize(4, ' ');
    }

    if (answer.empty()) {
        spec.Append(fileName);
        const std::string ext = AnsiUpperCase(spec.GetExtension());
        int32_t index = -1;
        std::string append;
        if (requested.empty()) {
            const int32_t count = container.GetCount();
            fmx::QuadChar type;
            for (int32_t i = 0; i < count && index < 0; ++i) {
                container.GetType(i, type);
                if (const ExportType* known = FindExportType(type.ToString())) {
                    index = i;
                    append = ExtensionToAppend(*known, ext);
                }
            }
            if (index < 0)
                answer = "ERROR: File_Export: The plug-in did not recognize any streams in the "
                         "container field, "
                         "so nothing was exported.";
        } else {
            index = container.GetIndex(Code(requested));
            if (index < 0) {
                answer =
                    "ERROR: File_Export: The Requested Export Type was not found in the container.";
            } else if (const ExportType* known = FindExportType(requested)) {
                append = ExtensionToAppend(*known, ext);
            }
        }

        if (answer.empty()) {
            if (!append.empty()) {
                fileName += append;
                spec.RemoveLast();
                spec.Append(fileName);
            }
            const std::string alreadyThere =
                "ERROR: File_Export: A File with that name already exists in the path: " + fileName;
            if (spec.CheckFile("")) {
                answer = alreadyThere;
            } else if (!spec.CheckNotExisting("")) {
                // No file, but no free name either: a folder, a device, pipe or
                // socket, or a name longer than the system allows.
                answer = "ERROR: File_Export: " + spec.GetLastError();
            } else {
                std::unique_ptr<char[]> buffer(new (std::nothrow) char[kCopyBufferSize]);
                const std::string windowsPath = spec.GetPath(kPathWindows, true);
                std::string native;
                std::unique_ptr<clsBufferedFileStream> file;
                if (!buffer) {
                    answer = "ERROR: File_Export: Could not allocate memory for copying the data.";
                } else {
                    // Created exclusively: a file that appeared since the check
                    // above is never replaced.
                    try {
                        if (!os::NativePath(windowsPath, native))
                            throw std::runtime_error(windowsPath);
                        file = std::make_unique<clsBufferedFileStream>(native, kFileCreateNew);
                    } catch (const EFileStreamError& e) {
                        answer = e.ErrorCode() == EEXIST ? alreadyThere
                                                         : "ERROR: File_Export: Could not open a "
                                                           "file for exporting the data.";
                    } catch (const std::exception&) {
                        answer =
                            "ERROR: File_Export: Could not open a file for exporting the data.";
                    }
                }
                if (file) {
                    try {
                        answer = CopyStream(container, index, *file, buffer.get(), windowsPath);
                    } catch (...) {
                        file.reset();
                        os::RemoveFile(windowsPath);
                        throw;
                    }
                    if (answer.empty()) {
                        answer = "File Exported as: " + windowsPath;
                    } else {
                        file.reset(); // closes what the failure left open
                        os::RemoveFile(windowsPath);
                    }
                }
            }
        }
    }
    dbg.Log("Function Result: " + answer);
    return answer;
}

namespace {

using Bytes = std::string;

// Adds the image stream and its SIZE stream; answers the failure text.
std::string AddImage(fmx::BinaryData& container, const char* type, const char* error,
                     const Bytes& bytes, void (*measure)(const Bytes&, uint16_t&, uint16_t&)) {
    if (container.Add(Code(type), bytes.size(), bytes.data()) != 0) return error;
    uint16_t width, height;
    measure(bytes, width, height);
    const unsigned char size[4] = {
        static_cast<unsigned char>(width >> 8), static_cast<unsigned char>(width),
        static_cast<unsigned char>(height >> 8), static_cast<unsigned char>(height)};
    if (container.Add(Code("SIZE"), sizeof size, size) != 0)
        return "ERROR: File_Import: Error Adding SIZE Stream.";
    return {};
}

// Reads the whole file; answers the failure text. Only a regular file is read,
// and opening it never waits, whatever stands at the path by then.
std::string ReadWholeFile(const std::string& windowsPath, Bytes& bytes) {
    if (os::ReadWholeFile(windowsPath, bytes)) return {};
    if (os::LastFsError() == ENOMEM)
        return "ERROR: File_Import: Could not allocate memory for the file data.";
    return "ERROR: File_Import: Could not open File for reading.";
}

} // namespace

std::string DoFileImport(clsMultiVar& parms, fmx::BinaryData& container) {
    clsDebugObject dbg("DoFileImport");
    std::string answer, text;
    XFileSpec spec;
    if (!FindText(parms, "file", text)) {
        answer = "ERROR: File_Import: You must specify the File to Import ('file' parameter).";
    } else {
        spec.SetPath(text);
        bool isFolder = false, isFile = false;
        if (!spec.Exists(&isFolder, &isFile))
            answer = "ERROR: File_Import: File Name is invalid: " + spec.GetLastError();
        else if (isFolder)
            answer = "ERROR: File_Import: You cannot specify a Folder to import; you must specify "
                     "a File.";
        else if (!isFile)
            answer = "ERROR: File_Import: File does not exist.";
    }
    Bytes bytes;
    if (answer.empty()) answer = ReadWholeFile(spec.GetPath(kPathWindows, true), bytes);
    if (answer.empty()) {
        // The name decides, not the contents.
        const std::string ext = AnsiUpperCase(spec.GetExtension());
        if (ext == "JPG" || ext == "JPEG") {
            answer = AddImage(container, "JPEG", "ERROR: File_Import: Error Adding JPEG Stream.",
                              bytes, JpegSize);
        } else if (ext == "GIF") {
            answer = AddImage(container, "GIFf", "ERROR: File_Import: Error Adding GIF Stream.",
                              bytes, GifSize);
        } else if (container.Add(Code("FILE"), bytes.size(), bytes.data()) != 0) {
            answer = "ERROR: File_Import: Error Adding File Stream.";
        }
    }
    dbg.Log("Function Result: " + answer);
    return answer;
}
