-- One client poll as two requests, each on a connection of its own: the service description GET
-- and the getmsg2 POST with the exact body the client sends for oldCount 0.
local body = '<?xml version="1.0"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/" xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><NS1:getmsg2 xmlns:NS1="urn:veskServiceIntf-ZedovArodiva"><oldCount xsi:type="xsd:int">0</oldCount></NS1:getmsg2></SOAP-ENV:Body></SOAP-ENV:Envelope>\n'
local description, call
local turn = 0

-- Built in init(), once wrk has set the Host header of the target. With the script argument
-- "keep-alive" the requests keep their connections, as a proxy's upstream connections do.
init = function(args)
  local connection = "close"
  if args[1] == "keep-alive" then connection = "keep-alive" end
  description = wrk.format("GET", "/zorovurIzuzavi.dll/wsdl/ZedovArodiva",
    { ["Connection"] = connection, ["User-Agent"] = "Kestrava SOAP 1.3" })
  call = wrk.format("POST", "/zorovurIzuzavi.dll/soap/ZedovArodiva",
    { ["Connection"] = connection, ["User-Agent"] = "Kestrava SOAP 1.3",
      ["Content-Type"] = "text/xml; charset=utf-8",
      ["SOAPAction"] = '"urn:veskServiceIntf-ZedovArodiva#getmsg2"' }, body)
end

request = function()
  turn = turn + 1
  if turn % 2 == 1 then return description end
  return call
end
