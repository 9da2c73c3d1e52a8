#pragma once
// The connection through which tables are reached: a directory of table files
// served by the local engine (no server, no login). A table's file is opened as
// connectPath() / its table name, found whatever the letter case of the name.
#include <filesystem>

namespace dataset {

class Connection {
public:
    Connection() = default;
    explicit Connection(std::filesystem::path connectPath);

    // Only while disconnected: the path of a connected connection cannot change
    // (throws DataSetError "Cannot perform this operation on an open dataset").
    void setConnectPath(std::filesystem::path path);
    const std::filesystem::path& connectPath() const { return m_path; }

    // Connects to the directory. Throws DataSetError naming the path when it is
    // not an existing directory; the connection then stays disconnected.
    void connect();
    // Disconnects; tables already open stay open on their files.
    void disconnect();
    bool isConnected() const { return m_connected; }
    // connect() for true, disconnect() for false.
    void setConnected(bool connected);

private:
    std::filesystem::path m_path;
    bool m_connected = false;
};

} // namespace dataset
