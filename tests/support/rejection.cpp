/*
 * Runs a reader that should refuse its input and reports to googletest each way in which the
 * refusal differs from the expected one.
 */
#include "support/rejection.h"

#include <gtest/gtest.h>

namespace zumbrela::test {

void ExpectRejection(const std::function<void()>& read, const Rejection& want) {
    try {
        read();
    } catch (const ReadError& e) {
        // ADD_FAILURE does not leave the function, so a wrong check, code and message all show up
        // in a single run.
        if (e.check() != want.check) {
            ADD_FAILURE() << "check: have " << ReadCheckName(e.check()) << ", want "
                          << ReadCheckName(want.check);
        }
        if (e.library_code() != want.library_code) {
            ADD_FAILURE() << "library code: have " << e.library_code() << ", want "
                          << want.library_code;
        }
        if (e.message() != want.message) {
            ADD_FAILURE() << "message: have \"" << e.message() << "\", want \"" << want.message
                          << "\"";
        }
        return;
    } catch (const OutOfMemoryError&) {
        ADD_FAILURE() << "have OutOfMemoryError, want " << ReadCheckName(want.check);
        return;
    } catch (const Error& e) {
        ADD_FAILURE() << "have an Error that names no check (\"" << e.message() << "\"), want "
                      << ReadCheckName(want.check);
        return;
    }
    // Reached only when `read` returned normally, since the handlers above all return.
    ADD_FAILURE() << "have no error, want " << ReadCheckName(want.check);
}

}  // namespace zumbrela::test
