{
            "whitelist": [ { "values": ["00","*","*","*","*","*","*"],
                             "channels": [false,false,false,false,false,false,true,true],
                             "description": "ch7-8" },
                           { "values": ["04"], "channels": [true], "description": "short" } ],
            "blacklist": [ { "values": ["08"], "channels": [true,true,true,true,true,true,true,true,true],
                             "description": "channels ignored" } ],
            "channelCount": 8 }
