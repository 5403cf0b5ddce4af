/* A PAM module for login tests: asks one question and writes down the answer
 * it got, so that a test can see what the client sent to a question that was
 * not meant for the password.
 *
 *   auth required /path/pam_qel_question.so [prompt=Verification code:] record=/path/file
 *
 * Arguments:
 *   prompt=TEXT   the question (brackets keep the blanks: "[prompt=Your code: ]")
 *   echo          ask with the answer shown (PAM_PROMPT_ECHO_ON); hidden otherwise
 *   record=PATH   the answer's bytes replace this file's content (mode 0600)
 *   authtok       hands the answer on as the password (PAM_AUTHTOK), as a password
 *                 module does, so that "pam_unix.so use_first_pass" checks it
 *
 * Whatever the answer, the module succeeds: the modules after it decide. It
 * runs inside sshd, which is not built with the sanitizers, so it is built
 * without them too. */
#include <fcntl.h>
#include <security/pam_ext.h>
#include <security/pam_modules.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* argument(int argc, const char** argv, const char* key) {
  const size_t length = strlen(key);
  for (int i = 0; i < argc; ++i)
    if (strncmp(argv[i], key, length) == 0) return argv[i] + length;
  return NULL;
}

static int has_flag(int argc, const char** argv, const char* flag) {
  for (int i = 0; i < argc; ++i)
    if (strcmp(argv[i], flag) == 0) return 1;
  return 0;
}

static int record(const char* path, const char* answer) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  const size_t length = strlen(answer);
  const ssize_t written = write(fd, answer, length);
  close(fd);
  return written == (ssize_t)length ? 0 : -1;
}

PAM_EXTERN int pam_sm_authenticate(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)flags;
  const char* prompt = argument(argc, argv, "prompt=");
  const char* path = argument(argc, argv, "record=");
  if (prompt == NULL) return PAM_SERVICE_ERR;
  const int style = has_flag(argc, argv, "echo") ? PAM_PROMPT_ECHO_ON : PAM_PROMPT_ECHO_OFF;
  char* answer = NULL;
  if (pam_prompt(pamh, style, &answer, "%s", prompt) != PAM_SUCCESS || answer == NULL)
    return PAM_CONV_ERR;
  int result = PAM_SUCCESS;
  if (path != NULL && record(path, answer) != 0) result = PAM_SYSTEM_ERR;
  if (result == PAM_SUCCESS && has_flag(argc, argv, "authtok"))
    result = pam_set_item(pamh, PAM_AUTHTOK, answer);
  explicit_bzero(answer, strlen(answer));
  free(answer);
  return result;
}

PAM_EXTERN int pam_sm_setcred(pam_handle_t* pamh, int flags, int argc, const char** argv) {
  (void)pamh;
  (void)flags;
  (void)argc;
  (void)argv;
  return PAM_SUCCESS;
}
