// Extension classes and the class move.
#pragma once

#include "archive/report.h"
#include "platform/fs.h"

class RunReport;

/// Per class: its head (the directory's name), its extensions, an empty
/// string; an empty head ends the table.
extern const char *const class_table[];

/// The class of a file once an entry with the extension ext (as HeaderInfo
/// holds it) is read, where `chosen` was chosen by the entries before (its head
/// in class_table, or nullptr): the first class in table order that holds an
/// entry's extension wins over every later one.
const char *const *select_class(const char *const *chosen, const char ext[4]);

/// The heads of the classes (the names of their directories), ended by nullptr.
const char *const *class_heads();

/// Tells every event on, and chooses the file's class (select_class) from
/// its good headers as they go by.
class ClassChoice : public ForwardReport {
  public:
    using ForwardReport::ForwardReport;
    const char *const *head = nullptr;  // the class chosen so far, or nullptr
    void header(int status, const HeaderInfo &h) override;
};

/// With /E and a class chosen (head, in class_table), moves the file into
/// the class directory, never replacing a file, and tells report (which knows
/// how the file's line ended). The directory stands below the current one, or
/// with beside beside the file. id: the file that was processed. True when the
/// report shows a line for it: the move was made (with /N: would be), or it
/// was refused for another reason than a missing class directory (*refused
/// then tells so).
bool move_to_class(const char *arg, FileId id, const char *const *head, bool beside, RunReport &report,
                   bool *refused);

/// True for the one refusal that is not said: the class directory does not
/// exist (not making it is how a user says "do not sort this class").
bool move_refusal_is_silent(const char *error);
