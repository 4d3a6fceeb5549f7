#include "service/HandleRequest.h"

namespace service {

Answer HandleRequest(std::string_view, std::string_view path, std::string_view, std::string_view,
                     AnswerCache*) {
  if (path == "/health") return TextAnswer(200, "ok");
  return TextAnswer(404, "not found");
}

}  // namespace service
