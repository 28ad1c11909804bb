-- getmsg2 polls alone, on kept-alive connections (as a proxy's upstream connections are), with the
-- count the poll has seen as the script's argument:
--   wrk ... -s bench/site_getmsg2.lua http://127.0.0.1:PORT -- COUNT
-- The body is the one the client sends, with COUNT in place of its oldCount.
local envelope = '<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:getmsg2 xmlns:NS1="urn:veskServiceIntf-ZedovArodiva"><oldCount xsi:type="xsd:int">%d</oldCount></NS1:getmsg2></SOAP-ENV:Body></SOAP-ENV:Envelope>\n'
local call

init = function(args)
  local count = tonumber(args[1] or "0")
  call = wrk.format("POST", "/zorovurIzuzavi.dll/soap/ZedovArodiva",
    { ["Connection"] = "keep-alive", ["User-Agent"] = "Kestrava SOAP 1.3",
      ["Content-Type"] = "text/xml; charset=utf-8",
      ["SOAPAction"] = '"urn:veskServiceIntf-ZedovArodiva#getmsg2"' }, string.format(envelope, count))
end

request = function()
  return call
end
