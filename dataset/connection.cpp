/*
 * Keeps a directory path and a connected flag; connecting checks that the directory exists and
 * opens no file. The path can change only while the flag is off, so it has to be set before
 * connecting.
 */
#include "dataset/connection.h"

#include "dataset/data_set_error.h"

#include <system_error>

namespace dataset {

Connection::Connection(std::filesystem::path connectPath) : m_path(std::move(connectPath)) {}

void Connection::setConnectPath(std::filesystem::path path)
{
    if (m_connected)
        throw DataSetError(DataSetError::kOpenDataset);
    m_path = std::move(path);
}

void Connection::connect()
{
    if (m_connected)
        return;
    std::error_code ec;
    if (m_path.empty())
        throw DataSetError("Cannot connect: no connect path is set");
    // The error-code overload returns false where the other would throw, so a path that cannot be
    // examined also ends in the DataSetError below.
    if (!std::filesystem::is_directory(m_path, ec))
        throw DataSetError("Cannot connect to " + m_path.string() + ": "
                           + (std::filesystem::exists(m_path, ec) ? "not a directory"
                                                                   : "the directory does not exist"));
    m_connected = true;
}

void Connection::disconnect()
{
    m_connected = false;
}

void Connection::setConnected(bool connected)
{
    if (connected)
        connect();
    else
        disconnect();
}

} // namespace dataset
