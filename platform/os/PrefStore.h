#pragma once
// The per-user preference store that stands in for the registry of the current
// user: keys (backslash paths such as "SOFTWARE\Mxr!\Corvesta", compared without
// regard to case) holding named values of two types, text and 32-bit integer.
// Value names are compared without regard to case as well.
//
// The backing store is a text file, by default $XDG_CONFIG_HOME/Corvesta/
// preferences.txt (else ~/.config/Corvesta/preferences.txt); CORVESTA_REGISTRY
// names another file. Tests may install an in-memory store instead.
//
// File format (UTF-8; users edit it by hand, for example to set DebugMode):
//
//   # a comment line
//   [SOFTWARE\Mxr!\Corvesta]
//   DebugMode="FILE"
//   Port=8080
//
// A line "[key]" opens a key. "Name=value" sets a value of the key above it:
// a value in double quotes is text (\" and \\ inside stand for " and \); a
// decimal number in the range of a signed 32-bit integer is an integer; any other
// bare value is text (trimmed). Blanks around the name and the value are ignored;
// a name holding "=", "[", "#" or outer blanks is written in double quotes.
// Comments, blank lines and lines that cannot be read are kept as they are when
// the file is written back, and so is the line of a value that was not changed
// (a bare DebugMode=FILE stays bare); a changed or new value is written in the
// form above.
//
// A PrefSession is the accessor of one load or save: it reads the store when it
// is opened, works on that copy, and writes it back with Commit. The file is
// replaced atomically (a temporary file in the same folder, flushed to disk,
// renamed over the old one), mode 0600, in a folder made 0700 when missing.
//
// Thread: any; the store is read and written under one process-wide lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace os {

enum class PrefType { String, Integer };

struct PrefValue {
    PrefType type = PrefType::String;
    std::string text;   // Windows-1252, for String
    int32_t number = 0; // for Integer

    static PrefValue String(std::string text) { return {PrefType::String, std::move(text), 0}; }
    static PrefValue Integer(int32_t number) { return {PrefType::Integer, {}, number}; }
    bool operator==(const PrefValue&) const = default;
};

// The whole tree of keys and values, with the file's other lines.
class PrefTree {
public:
    bool KeyExists(const std::string& key) const;
    // Creates the key and every missing parent (as the registry does).
    void CreateKey(const std::string& key);
    // The value, or nothing when the key or the value is missing.
    std::optional<PrefValue> Read(const std::string& key, const std::string& name) const;
    // Sets a value; the key is created when missing.
    void Write(const std::string& key, const std::string& name, const PrefValue& value);
    bool Delete(const std::string& key, const std::string& name);

    // The file form described above, and back. Parsing never fails: what cannot
    // be read is kept as a raw line. `text` is UTF-8.
    static PrefTree Parse(const std::string& text);
    std::string Serialize() const;

private:
    struct Item {
        bool raw = false; // a comment, blank or unreadable line, kept verbatim
        std::string line; // the line as read (UTF-8); empty for a value written since
        std::string name; // value: its name (Windows-1252)
        PrefValue value;
    };
    struct Key {
        std::string name; // as first written
        std::vector<Item> items;
    };
    Key* FindKey(const std::string& key);
    const Key* FindKey(const std::string& key) const;
    Key& AddKey(const std::string& key);

    std::vector<std::string> m_preamble; // raw lines before the first key
    std::vector<Key> m_keys;
};

// Where a tree is kept.
class PrefStore {
public:
    virtual ~PrefStore() = default;
    // Fills `tree`. A store that does not exist yet reads as an empty tree.
    // False (and `error`) when it exists but cannot be read.
    virtual bool Load(PrefTree& tree, std::string& error) = 0;
    // Replaces the stored tree. False (and `error`) when it could not be written;
    // the old content is then unchanged.
    virtual bool Save(const PrefTree& tree, std::string& error) = 0;
};

class FilePrefStore : public PrefStore {
public:
    explicit FilePrefStore(std::string path);
    const std::string& Path() const { return m_path; }
    bool Load(PrefTree& tree, std::string& error) override;
    bool Save(const PrefTree& tree, std::string& error) override;

private:
    std::string m_path;
};

// Thread: any (one lock).
class MemoryPrefStore : public PrefStore {
public:
    bool Load(PrefTree& tree, std::string& error) override;
    bool Save(const PrefTree& tree, std::string& error) override;
    std::string Text() const;              // the tree in file form
    void SetText(const std::string& text); // as if the file held this
    int SaveCount() const;

private:
    mutable std::mutex m_mutex;
    std::string m_text;
    int m_saves = 0;
};

// $CORVESTA_REGISTRY when set and not empty, else the default path above.
std::string PrefFilePath();

// The store of the current user: the one installed by SetCurrentUserPrefStore,
// else a file store at PrefFilePath() (looked up at each call).
std::shared_ptr<PrefStore> CurrentUserPrefStore();
// Installs a store (tests); an empty pointer restores the file store.
void SetCurrentUserPrefStore(std::shared_ptr<PrefStore> store);

// The accessor of one load or save, like the registry accessor it replaces.
class PrefSession {
public:
    // Reads the current user's store (or `store` when given).
    explicit PrefSession(std::shared_ptr<PrefStore> store = nullptr);

    bool KeyExists(const std::string& key) const { return m_tree.KeyExists(key); }
    void CreateKey(const std::string& key);
    std::optional<PrefValue> Read(const std::string& key, const std::string& name) const {
        return m_tree.Read(key, name);
    }
    void WriteString(const std::string& key, const std::string& name, const std::string& text);
    void WriteInteger(const std::string& key, const std::string& name, int32_t number);
    void WriteBool(const std::string& key, const std::string& name, bool value) {
        WriteInteger(key, name, value ? 1 : 0);
    }

    // Writes the changes back. Nothing changed: true at once. A store that could
    // not be read is never overwritten (what the user wrote would be lost):
    // false. Else the store's answer.
    bool Commit();

    bool LoadFailed() const { return m_loadFailed; }
    const std::string& Error() const { return m_error; }

private:
    std::shared_ptr<PrefStore> m_store;
    PrefTree m_tree;
    bool m_loadFailed = false;
    bool m_dirty = false;
    std::string m_error;
};

} // namespace os
