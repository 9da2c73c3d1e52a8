#pragma once
// The data-set layer's one exception type. Its message is the text the user
// sees. Failures of the engine underneath (a missing, locked or damaged file, a
// bad expression, a character the code page lacks) are raised as DataSetError
// too, carrying the engine's own message text unchanged.
#include <stdexcept>
#include <string>
#include <string_view>

namespace dataset {

class DataSetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;

    // The layer's own texts.
    static constexpr const char* kClosedDataset = "Cannot perform this operation on a closed dataset";
    static constexpr const char* kOpenDataset = "Cannot perform this operation on an open dataset";
    static constexpr const char* kEmptyDataset = "Cannot perform this operation on an empty dataset";
    static constexpr const char* kRecordNotFound = "Record not found";
    static constexpr const char* kRangeCheck = "Range check error";
    static constexpr const char* kNotEditing = "Dataset not in edit or insert mode";

    // "Field 'NAME' not found"
    static DataSetError fieldNotFound(std::string_view name);
    // "'TEXT' is not a valid integer value"
    static DataSetError notValidInteger(std::string_view text);
    // "'TEXT' is not a valid floating point value"
    static DataSetError notValidFloat(std::string_view text);
};

} // namespace dataset
