#pragma once

// Folder modes do not stop root, and CI runs the tests as root. A test that needs them to hold starts with
//     if (rerunWithoutRoot())
//         return;
// As root this runs the current test again in a child process that has dropped to the unprivileged user
// (nobody, 65534) and records the child's failure as this test's (the child's own messages go to the
// same output); it returns true and the test ends here. Without root it returns false and the test
// goes on in this process.
bool rerunWithoutRoot();
