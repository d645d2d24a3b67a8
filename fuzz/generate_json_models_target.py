#!/usr/bin/env python3
# Writes fuzz/json_models_fuzz.cpp: one call per model reader declared as
# `static T fromJson(const Json& x);` under app/, plus the readers that take more arguments.
# Run it again when readers are added.
import os, re, subprocess
os.chdir(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..'))
files=subprocess.check_output(['grep','-rl',r'static .* fromJson(const Json& [a-zA-Z]*)','app','--include=*.h']).decode().split()
entries=[]
for f in sorted(files):
    lines=open(f).read().split('\n')
    stack=[]; ns=[]
    for l in lines:
        n=re.match(r'namespace (\w+) \{',l)
        if n and n.group(1)!='vorlix': ns.append(n.group(1))
        if re.match(r'\}\s*// namespace (\w+)',l):
            nm=re.match(r'\}\s*// namespace (\w+)',l).group(1)
            if ns and ns[-1]==nm: ns.pop()
        m=re.match(r'\s*(?:struct|class)\s+(\w+)(?:\s+final)?\s*(?::[^{;]*)?\{',l)
        if m: stack.append(m.group(1))
        if re.search(r'static (.*) fromJson\(const Json& \w+\);',l) and stack:
            entries.append((f,'::'.join(ns+[stack[-1]])))
EXTRA_HEADERS=['app/features/chat/chat_models.h','app/core/auth/supabase_auth_client.h',
  'app/core/auth/auth_session.h','app/core/auth/plan_workspace_access.h','app/features/marketplace/desktop_apps_service.h']
EXTRA=['  // Readers that take more than the reply.',
  '  try {',
  '    (void)vorlix::ChatMessage::fromJson(*json);',
  '    (void)vorlix::ChatSendResponse::fromJson(*json);',
  '    (void)vorlix::AssistantSessionSummary::fromJson(*json);',
  '    (void)vorlix::HostedAuthSession::fromJson(*json, 1700000000);',
  '    (void)vorlix::AuthPlanSnapshot::fromJson(*json, QStringLiteral("org-1"));',
  '    (void)vorlix::PlanWorkspaceAccess::fromJson(*json, "image");',
  '    (void)vorlix::DesktopRelease::fromJson(*json, QStringLiteral("windows"), QStringLiteral("app"));',
  '  } catch (const std::exception&) {',
  '  }']
headers=sorted(set([f for f,_ in entries]+EXTRA_HEADERS))
out=['// Feeds one JSON reply to every model reader of the app: none may crash, hang or trip a',
'// sanitizer, whatever the server sends. Readers may refuse a reply with an exception.',
'// Written by fuzz/generate_json_models_target.py; run it again when readers are added.','']
out+=['#include "%s"'%h for h in headers]
out+=['','#include "app/core/json/json.h"','','#include <cstddef>','#include <cstdint>','#include <exception>','','namespace {','','template <typename T>','void read(const vorlix::Json& json) {','  try {','    (void)T::fromJson(json);','  } catch (const std::exception&) {','  }','}','','}  // namespace','',
'extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {',
'  const auto json = vorlix::tryParseJson(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));',
'  if (!json) return 0;']
for f,c in entries: out.append('  read<vorlix::%s>(*json);'%c)
out+=EXTRA
out+=['  // The same reply as the value of the keys readers look under.',
'  for (const char* key : {"data", "items", "result"}) {','    vorlix::Json wrapped = vorlix::Json::object();','    wrapped[key] = *json;']
out+=['    read<vorlix::%s>(wrapped);'%c for f,c in entries]
out+=['  }','  return 0;','}','']
open('fuzz/json_models_fuzz.cpp','w').write('\n'.join(out))
print(len(entries))
