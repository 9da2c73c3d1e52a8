/*
 * Builds the exceptions whose message quotes the offending name or text, copied into the message
 * so that the caller's view need not outlive the call.
 */
#include "dataset/data_set_error.h"

namespace dataset {

DataSetError DataSetError::fieldNotFound(std::string_view name)
{
    return DataSetError("Field '" + std::string(name) + "' not found");
}

DataSetError DataSetError::notValidInteger(std::string_view text)
{
    return DataSetError("'" + std::string(text) + "' is not a valid integer value");
}

DataSetError DataSetError::notValidFloat(std::string_view text)
{
    return DataSetError("'" + std::string(text) + "' is not a valid floating point value");
}

} // namespace dataset
