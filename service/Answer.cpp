/*
 * Builds the one-line plain-text answers, appending the line break callers leave out.
 */
#include "service/Answer.h"

namespace service {

Answer TextAnswer(int status, std::string line) {
  Answer answer;
  answer.status = status;
  answer.contentType = "text/plain; charset=utf-8";
  answer.body = std::move(line);
  answer.body += '\n';
  return answer;
}

}  // namespace service
